// The page's keyboard and accessible names: controls, cells and views a tap acts on
// take the focus with Tab and are pressed with Enter or Space (the application taps
// them in their middle); Escape closes the top sheet or menu as its dismiss gesture
// would. Names come from the view layer's accessibility labels, else from the text the
// control shows.
const ROLES = { button: 'button', switch: 'switch', cell: 'button' };

export function describe(el, d) {
  const role = ROLES[d.kind] || (d.tap ? 'button' : '');
  if (role && !d.inert) {
    el.setAttribute('role', role);
    el.tabIndex = 0;
  } else {
    el.removeAttribute('role');
    el.removeAttribute('tabindex');
  }
  if (d.al) el.setAttribute('aria-label', d.al);
  else el.removeAttribute('aria-label');
  if (d.kind === 'switch') el.setAttribute('aria-checked', d.on ? 'true' : 'false');
  if (d.disabled) el.setAttribute('aria-disabled', 'true');
  else el.removeAttribute('aria-disabled');
}

export function listen(send) {
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      if (!e.repeat) send({ t: 'escape' });
      return;
    }
    if (e.key !== 'Enter' && e.key !== ' ') return;
    const el = e.target;
    if (!(el instanceof HTMLElement) || !el.dataset.id || !el.hasAttribute('role')) return;
    e.preventDefault();
    if (!e.repeat && el.getAttribute('aria-disabled') !== 'true') send({ t: 'activate', id: Number(el.dataset.id) });
  });
}
