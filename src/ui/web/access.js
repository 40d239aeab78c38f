// The page's keyboard and accessible names: controls, cells and views a tap acts on
// take the focus with Tab and are pressed with Enter or Space (the application taps
// them in their middle); Escape closes the top sheet, menu or alert as its dismiss
// gesture or its cancel answer would. Names come from the view layer's accessibility
// labels, else from the text the control shows; a control with no name, or one the
// reader cannot see, is no Tab stop. A presented screen, a sheet or an alert (a modal
// view) takes the focus when it comes and keeps it until it goes: nothing beneath it is
// reachable meanwhile. Tab goes in reading order, top to bottom.
const ROLES = { button: 'button', switch: 'switch', cell: 'button' };

export function describe(el, d) {
  const role = d.modal ? 'dialog' : (!d.inert && (ROLES[d.kind] || (d.tap ? 'button' : ''))) || '';
  const shown = !d.hidden && !(d.alpha !== undefined && d.alpha < 0.01);
  if (role) el.setAttribute('role', role);
  else el.removeAttribute('role');
  if (role && role !== 'dialog' && shown) el.tabIndex = 0;
  else el.removeAttribute('tabindex');
  // A view that takes no touch passes them to what holds it, and so does every view in it:
  // a field in it (a picker row's text) is no Tab stop, the row is.
  if (d.inert) el.dataset.notouch = '1';
  else delete el.dataset.notouch;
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
// What held the focus when something came over it or hid it (a sheet or an alert over
// it, a picker pushed in its place), latest last: once it is a Tab stop of the top
// again, it takes the focus back instead of the first stop.
const returns = [];
let lastFocused = null;
const inert = new Set();

function topModal(screen) {
  const shown = [...screen.querySelectorAll('[aria-modal="true"]')].filter((m) => m.checkVisibility());
  return shown[shown.length - 1] || null;
}

// The Tab stops of `scope` in reading order: top to bottom, and left to right along a
// line (boxes whose tops lie within a few points of each other). A row that holds a
// field is no stop of its own: the field is. Stops the reader cannot see are left out.
function stopsOf(scope) {
  const all = [...scope.querySelectorAll(tabbable)].filter((el) => !el.closest('[inert], [data-notouch]') &&
    el.checkVisibility());
  const fields = all.filter((el) => el.matches('input, textarea, [contenteditable="plaintext-only"]'));
  const stops = all.filter((el) => !fields.some((f) => f !== el && el.contains(f)));
  const at = new Map(stops.map((el) => [el, el.getBoundingClientRect()]));
  return stops.sort((a, b) => {
    const ra = at.get(a), rb = at.get(b);
    return Math.abs(ra.top - rb.top) > 4 ? ra.top - rb.top : ra.left - rb.left;
  });
}

function focusInto(m) {
  const first = stopsOf(m)[0];
  if (first) first.focus({ preventScroll: true });
}

function focusReturned(scope) {
  const stops = stopsOf(scope);
  for (let i = returns.length - 1; i >= 0; i--) {
    if (!stops.includes(returns[i])) continue;
    const el = returns[i];
    returns.length = i;
    el.focus({ preventScroll: true });
    return true;
  }
  return false;
}

// After every commit: names, and the alert's hold on the keyboard.
export function settle(screen, changed) {
  for (const el of changed) {
    dropNameless(el);
    const owner = el.parentElement?.closest('[tabindex="0"]');
    if (owner) dropNameless(owner);
  }
  const top = topModal(screen);
  const active = document.activeElement;
  const lost = !active || active === document.body || !(top || screen).contains(active);
  // Only what went out of reach comes back: a field the application let go of (Enter
  // in a search) stays let go.
  if (lost && lastFocused?.isConnected && !returns.includes(lastFocused) && !stopsOf(top || screen).includes(lastFocused))
    returns.push(lastFocused);
  if (returns.length > 16) returns.shift();
  for (let i = returns.length - 1; i >= 0; i--) if (!returns[i].isConnected) returns.splice(i, 1);
  if (top !== modal) {
    for (const el of inert) el.inert = false;
    inert.clear();
    if (!top && lost) focusReturned(screen);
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
  if (!modal.contains(document.activeElement) && !focusReturned(modal)) focusInto(modal);
}

export function listen(send) {
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      if (!e.repeat) send({ t: 'escape' });
      return;
    }
    // Tab goes round the top sheet's or alert's own controls (the whole screen's when
    // nothing is presented), in reading order.
    if (e.key === 'Tab') {
      const stops = stopsOf(modal || document.getElementById('screen') || document.body);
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
    if (modal && !modal.contains(e.target)) return focusInto(modal);
    lastFocused = e.target;
    roundRing(e.target);
  });
}

// A round button is a square view inside a round view that clips it: its square focus
// ring would be cut to a few arcs. The ring takes the rounding of the clip it fills.
function roundRing(el) {
  if (!(el instanceof HTMLElement) || el.style.borderRadius) return;
  const r = el.getBoundingClientRect();
  for (let a = el.parentElement, i = 0; a && i < 4; a = a.parentElement, i++) {
    const style = getComputedStyle(a);
    if (style.overflow !== 'hidden') continue;
    const c = a.getBoundingClientRect();
    if (parseFloat(style.borderRadius) > 0 && Math.abs(c.width - r.width) < 2 && Math.abs(c.height - r.height) < 2)
      el.style.borderRadius = style.borderRadius;
    return;
  }
}
