// The page's keyboard and accessible names: controls, cells and views a tap acts on
// take the focus with Tab and are pressed with Enter or Space (the application taps
// them in their middle); Escape closes the top sheet, menu or alert as its dismiss
// gesture or its cancel answer would. Names come from the view layer's accessibility
// labels, else from the text the control shows; a control with no name, or one the
// reader cannot see, is no Tab stop. An alert (a modal view) takes the focus when it
// comes and keeps it until it goes: nothing beneath it is reachable meanwhile.
const ROLES = { button: 'button', switch: 'switch', cell: 'button' };

export function describe(el, d) {
  const role = d.modal ? 'dialog' : (!d.inert && (ROLES[d.kind] || (d.tap ? 'button' : ''))) || '';
  const shown = !d.hidden && !(d.alpha !== undefined && d.alpha < 0.01);
  if (role) el.setAttribute('role', role);
  else el.removeAttribute('role');
  if (role && role !== 'dialog' && shown) el.tabIndex = 0;
  else el.removeAttribute('tabindex');
  if (d.modal) el.setAttribute('aria-modal', 'true');
  else el.removeAttribute('aria-modal');
  if (d.al) el.setAttribute('aria-label', d.al);
  else el.removeAttribute('aria-label');
  if (d.kind === 'switch') el.setAttribute('aria-checked', d.on ? 'true' : 'false');
  if (d.disabled) el.setAttribute('aria-disabled', 'true');
  else el.removeAttribute('aria-disabled');
}

// A Tab stop with nothing to call it by (an empty cell, a tool bar's spare slot) is left
// out of the tab order; asked after a commit, once the changed views hold their texts.
function dropNameless(el) {
  if (el.tabIndex !== 0 || el.hasAttribute('aria-label') || el.textContent.trim()) return;
  el.removeAttribute('tabindex');
  el.removeAttribute('role');
}

const tabbable = 'input:not([disabled]), textarea:not([disabled]), [contenteditable="plaintext-only"], [tabindex="0"]';
let modal = null;
let before = null; // what had the focus when the alert came
const inert = new Set();

function topModal(screen) {
  const shown = [...screen.querySelectorAll('[aria-modal="true"]')].filter((m) => m.checkVisibility());
  return shown[shown.length - 1] || null;
}

function focusInto(m) {
  const first = m.querySelector(tabbable);
  if (first) first.focus({ preventScroll: true });
}

// After every commit: names, and the alert's hold on the keyboard.
export function settle(screen, changed) {
  for (const el of changed) {
    dropNameless(el);
    const owner = el.parentElement?.closest('[tabindex="0"]');
    if (owner) dropNameless(owner);
  }
  const top = topModal(screen);
  if (top !== modal) {
    for (const el of inert) el.inert = false;
    inert.clear();
    if (!top && before?.isConnected) before.focus({ preventScroll: true });
    if (top && !modal) before = document.activeElement;
    modal = top;
  }
  if (!modal) return;
  // Everything beside the alert and beside each box that holds it, views a commit added
  // since included.
  for (let a = modal; a.parentElement && a !== screen; a = a.parentElement)
    for (const sibling of a.parentElement.children)
      if (sibling !== a && !sibling.inert) {
        sibling.inert = true;
        inert.add(sibling);
      }
  if (!modal.contains(document.activeElement)) focusInto(modal);
}

export function listen(send) {
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      if (!e.repeat) send({ t: 'escape' });
      return;
    }
    // Tab goes round the alert's own controls.
    if (e.key === 'Tab' && modal) {
      const stops = [...modal.querySelectorAll(tabbable)].filter((el) => el.checkVisibility());
      if (!stops.length) return;
      e.preventDefault();
      const at = stops.indexOf(document.activeElement);
      const next = at < 0 ? 0 : (at + (e.shiftKey ? stops.length - 1 : 1)) % stops.length;
      stops[next].focus({ preventScroll: true });
      return;
    }
    if (e.key !== 'Enter' && e.key !== ' ') return;
    const el = e.target;
    if (!(el instanceof HTMLElement) || !el.dataset.id || !el.hasAttribute('role')) return;
    e.preventDefault();
    if (!e.repeat && el.getAttribute('aria-disabled') !== 'true') send({ t: 'activate', id: Number(el.dataset.id) });
  });
  // A click beside the alert does not take the keyboard from it.
  document.addEventListener('focusin', (e) => {
    if (modal && !modal.contains(e.target)) focusInto(modal);
  });
}
