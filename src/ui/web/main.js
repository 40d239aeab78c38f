// The page of pellumo: it mirrors the view tree the application sends (a snapshot,
// then one patch per commit) as absolutely placed boxes, and sends back the screen's
// size and appearance, touches, wheel steps and text edits. Geometry, text lines and
// colours come from the application; the page only draws them. What the application
// asks of the browser itself (clipboard, downloads, links) is in services.js.
import { SYMBOLS } from 'symbols.generated';
import { handleService } from './services.js';
import { describe, listen, settle } from './access.js';

const screen = document.getElementById('screen');
const nodes = new Map(); // id -> { el, kids, data, parts }
const SCROLLING = new Set(['scroll', 'table', 'collection', 'textview']);
let socket = null;
let roots = [];
// True while a patch moves boxes about: a field that loses the focus then says nothing.
let moving = false;

// ---- connection

function socketURL() {
  const base = location.href.replace(/[?#].*$/, '').replace(/[^/]*$/, '');
  return base.replace(/^http/, 'ws') + 'ws';
}

function send(message) {
  if (socket && socket.readyState === 1) socket.send(JSON.stringify(message) + '\n');
}

const darkQuery = matchMedia('(prefers-color-scheme: dark)');
function sendScreen() {
  send({ t: 'screen', w: innerWidth, h: innerHeight, dark: darkQuery.matches, ua: navigator.userAgent });
}

function connect() {
  socket = new WebSocket(socketURL());
  socket.onopen = () => {
    document.body.classList.remove('offline');
    sendScreen();
  };
  socket.onmessage = (e) => {
    const message = JSON.parse(e.data);
    if (!handleService(message, send)) apply(message);
  };
  socket.onclose = () => {
    document.body.classList.add('offline');
    // Whoever answers on this port now must prove it holds the token before this tab
    // says anything to it again (its socket's address carries the token, and what is
    // typed follows): the ask carries a challenge, never the token. Anything else
    // answering here (another token now, another program that took the port, a relay to
    // the application's new port: the port is in the proof) ends the asking. Nothing
    // answering is the application restarting: ask again.
    provenHere()
      .then((proven) => {
        if (proven) setTimeout(connect, 1000);
        else document.body.classList.add('stale');
      })
      .catch(() => setTimeout(connect, 1000));
  };
}

const hex = (bytes) => [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, '0')).join('');

// Whether the program on this page's port answers a fresh challenge as only the
// application holding this page's token can: hex HMAC-SHA256 under the token of
// "pellumo-page <port> <challenge>". Rejects when nothing answers.
async function provenHere() {
  const challenge = hex(crypto.getRandomValues(new Uint8Array(16)));
  const r = await fetch('/page-proof?c=' + challenge, { cache: 'no-store', redirect: 'manual' });
  if (r.status !== 200 || !crypto.subtle) return false;
  const answer = (await r.text()).trim();
  const token = location.pathname.split('/')[1] || '';
  const text = new TextEncoder();
  const key = await crypto.subtle.importKey('raw', text.encode(token), { name: 'HMAC', hash: 'SHA-256' }, false, [
    'sign',
  ]);
  const port = location.port || (location.protocol === 'https:' ? '443' : '80');
  const expected = hex(await crypto.subtle.sign('HMAC', key, text.encode(`pellumo-page ${port} ${challenge}`)));
  return answer === expected;
}

// Another window took the screen: this one says so and can take it back.
function owner(own) {
  document.body.classList.toggle('moved', !own);
  if (own) sendScreen();
}
document.getElementById('claim').addEventListener('click', () => send({ t: 'claim' }));

addEventListener('resize', () => {
  if (!document.body.classList.contains('moved')) sendScreen();
});
darkQuery.addEventListener('change', sendScreen);

// ---- patches

// The page's focus moves (a field entered or left) the application has not answered
// yet. A commit shows the focus as the application held it when it made the commit: one
// made before it took the page's last move tells of a field the person has left since,
// and obeyed it would take the keys being typed elsewhere. So the page keeps its own
// focus until a commit answers its last move, then follows the application again.
let focusMoves = 0;
let focusAnswered = 0;
const focusHeld = new Map(); // node -> the element whose focus a commit set aside

function sendFocusMove(n, t) {
  send({ t, id: Number(n.el.dataset.id), seq: ++focusMoves });
}

// Gives `el` the focus the application holds for node `n` (takes it away with `blur`).
function followFocus(n, el, blur = true) {
  if (focusAnswered < focusMoves) {
    focusHeld.set(n, { el, blur });
    return;
  }
  focusHeld.delete(n);
  if (n.data.focus && document.activeElement !== el) el.focus({ preventScroll: true });
  if (blur && !n.data.focus && document.activeElement === el) el.blur();
}

function apply(message) {
  if (message.t === 'owner') return owner(message.own);
  if (message.t === 'snapshot') {
    for (const n of nodes.values()) n.el.remove();
    nodes.clear();
    focusHeld.clear();
    focusMoves = 0;
  }
  focusAnswered = message.fseq || 0;
  const changed = Object.entries(message.nodes || {});
  for (const [id, data] of changed) update(Number(id), data);
  // A box taken out of the page and put back loses the focus of what it holds (the
  // field being typed into): the moves below are the page's own, not the reader's.
  const focused = document.activeElement;
  moving = true;
  try {
    for (const [id, data] of changed) attach(nodes.get(Number(id)), data);
    for (const id of message.removed || []) {
      const n = nodes.get(id);
      if (n) {
        for (const a of n.animations?.values() || []) a.cancel();
        n.el.remove();
        nodes.delete(id);
      }
    }
    if (message.roots) {
      roots = message.roots;
      placeChildren(screen, roots.map((id) => nodes.get(id)?.el).filter(Boolean), true);
    }
  } finally {
    moving = false;
  }
  if (focused && focused !== document.body && focused.isConnected && document.activeElement !== focused)
    focused.focus({ preventScroll: true });
  // The application has heard the page's last move: what it holds now stands.
  if (focusAnswered >= focusMoves) {
    for (const [n, { el, blur }] of [...focusHeld])
      if (nodes.get(Number(n.el.dataset.id)) === n && el.isConnected) followFocus(n, el, blur);
    focusHeld.clear();
  }
  settle(screen, changed.map(([id]) => nodes.get(Number(id))?.el).filter(Boolean));
  const root = nodes.get(roots[0]);
  document.body.style.background = root?.data.bg || '#000';
  document.body.dataset.nodes = String(nodes.size);
  // Every commit says whether the application takes touches now: while a screen change
  // or an alert's coming runs it ignores them, though the page may stand still already.
  document.body.dataset.busy = message.busy ? '1' : '0';
}

function attach(n, d) {
  if (!n || !d.children) return;
  placeChildren(n.kids, d.children.map((id) => nodes.get(id)?.el).filter(Boolean), false);
}

// Puts `wanted` in order as the node boxes of `box`, moving only those out of place: a
// commit names every child of a changed view, and moving a box that stands where it
// should would still take the focus from what it holds. With `only`, nothing else stays.
function placeChildren(box, wanted, only) {
  let at = box.firstChild;
  const isNode = (el) => el.nodeType === 1 && el.dataset.id !== undefined;
  for (const el of wanted) {
    while (at && !isNode(at)) at = at.nextSibling;
    if (at === el) {
      at = at.nextSibling;
      continue;
    }
    box.insertBefore(el, at);
  }
  if (only) for (const el of [...box.children]) if (!wanted.includes(el)) el.remove();
}

const CURVES = {
  linear: 'linear',
  easeIn: 'cubic-bezier(0.42, 0, 1, 1)',
  easeOut: 'cubic-bezier(0, 0, 0.58, 1)',
  easeInOut: 'cubic-bezier(0.42, 0, 0.58, 1)',
};
function curve(a) {
  if (a.curve !== 'spring') return CURVES[a.curve] || CURVES.easeInOut;
  // A damped spring drawn as a curve: critical damping eases out, less overshoots.
  return a.damping >= 1 ? 'cubic-bezier(0.2, 0.8, 0.2, 1)' : 'cubic-bezier(0.34, 1.4, 0.64, 1)';
}

function update(id, d) {
  let n = nodes.get(id);
  if (!n) {
    const el = document.createElement('div');
    el.className = 'n';
    el.dataset.id = String(id);
    n = { el, kids: el, data: {}, parts: {} };
    nodes.set(id, n);
    if (d.kind === 'snapshot') {
      const source = nodes.get(d.source);
      if (source) {
        const copy = source.el.cloneNode(true);
        copy.removeAttribute('data-id');
        copy.style.left = '0px';
        copy.style.top = '0px';
        copy.style.transform = '';
        copy.style.opacity = '';
        el.appendChild(copy);
      }
    }
  }
  const el = n.el;
  n.data = d;
  el.dataset.cls = d.cls || '';
  if (d.aid) el.dataset.aid = d.aid;
  // A screen's root view names its screen: what a person or a check looks for.
  if (d.vc) el.dataset.vc = d.vc;
  describe(el, d);
  if (d.anim) {
    const t = `${d.anim.dur}s ${curve(d.anim)} ${d.anim.delay}s`;
    el.style.transition = ['left', 'top', 'width', 'height', 'transform', 'opacity', 'background-color', 'border-radius']
      .map((p) => `${p} ${t}`)
      .join(',');
    clearTimeout(n.transitionTimer);
    n.transitionTimer = setTimeout(() => (el.style.transition = ''), (d.anim.dur + d.anim.delay) * 1000 + 50);
  } else if (!n.transitionTimer) {
    el.style.transition = '';
  }
  const s = el.style;
  s.left = `${d.x}px`;
  s.top = `${d.y}px`;
  s.width = `${d.w}px`;
  s.height = `${d.h}px`;
  s.transform = d.tf ? `matrix(${d.tf.join(',')})` : '';
  s.opacity = d.alpha ?? '';
  s.display = d.hidden ? 'none' : '';
  background(el, d.bg);
  layer(n, d.layer || {});
  // A scrolling view's content layer exists before its content is drawn into it.
  if (SCROLLING.has(d.kind) && n.kids === el) {
    n.kids = document.createElement('div');
    n.kids.className = 'c';
    el.appendChild(n.kids);
  }
  content(n, d);
  if (SCROLLING.has(d.kind)) {
    const b = d.b || [0, 0];
    n.kids.style.transform = `translate(${-b[0]}px, ${-b[1]}px)`;
    n.kids.style.transition = d.anim ? el.style.transition : '';
  }
}

function background(el, bg) {
  if (bg && typeof bg === 'object' && bg.pattern) {
    el.style.backgroundColor = '';
    el.style.backgroundImage = `url(img/${bg.pattern.id}.png)`;
    el.style.backgroundSize = `${bg.pattern.w}px ${bg.pattern.h}px`;
  } else {
    el.style.backgroundImage = '';
    el.style.backgroundColor = bg || '';
  }
}

function radii(l) {
  if (!l.radius) return '';
  const c = l.corners ?? 15;
  const r = (bit) => (c & bit ? `${l.radius}px` : '0');
  return `${r(1)} ${r(2)} ${r(8)} ${r(4)}`;
}

function layer(n, l) {
  const s = n.el.style;
  s.borderRadius = radii(l);
  s.overflow = l.clip ? 'hidden' : '';
  s.border = l.bw ? `${l.bw}px solid ${l.bc}` : '';
  s.boxShadow = l.shadow ? `${l.shadow.dx}px ${l.shadow.dy}px ${l.shadow.r * 2}px ${l.shadow.color}` : '';
  s.clipPath = l.mask && l.mask.path ? `path('${l.mask.path}')` : '';
  // A gradient mask fades the view by the mask's alpha.
  const fade = l.mask && l.mask.k === 'gradient' ? gradientCSS(l.mask, d => `rgba(0,0,0,${alphaOf(d)})`) : '';
  s.maskImage = s.webkitMaskImage = fade;
  sublayers(n, l.layers || []);
  animations(n, l);
}

function sublayers(n, list) {
  let box = n.parts.layers;
  if (!list.length) {
    if (box) box.remove();
    n.parts.layers = null;
    n.parts.emitters = null;
    return;
  }
  if (!box) {
    box = n.parts.layers = document.createElement('div');
    box.className = 'ly';
    n.el.insertBefore(box, n.el.firstChild);
  }
  // An emitter keeps its painter (and its particles in flight) across patches.
  const before = n.parts.emitters || new Map();
  const kept = new Map();
  box.replaceChildren(
    ...list.map((l) => {
      if (l.k !== 'emitter') return drawLayer(l);
      const el = before.get(l.lid) || emitterCanvas(l);
      el.plm.update(l);
      kept.set(l.lid, el);
      return el;
    }),
  );
  n.parts.emitters = kept;
}

// ---- particles: an emitter layer's cells, thrown from its position and painted on a
// canvas frame by frame while any particle lives; each particle emits its own cells
// for their duration. Nothing runs once the last particle is gone.

const PARTICLE_IMAGES = new Map();
function particleImage(img) {
  if (!img || (img.k !== 'named' && img.id === undefined)) return null;
  const url = img.k === 'named' ? `images/${img.name}.svg` : `img/${img.id}.png`;
  let image = PARTICLE_IMAGES.get(url);
  if (!image) {
    image = new Image();
    image.src = url;
    PARTICLE_IMAGES.set(url, image);
  }
  return image;
}

function spread(base, range) {
  return base + (Math.random() - 0.5) * range;
}

function throwParticle(state, cell, x, y, heading) {
  const angle = spread(heading + (cell.lon || 0), cell.range || 0);
  const speed = spread(cell.v || 0, 2 * (cell.vr || 0));
  state.particles.push({
    cell,
    x,
    y,
    vx: Math.cos(angle) * speed,
    vy: Math.sin(angle) * speed,
    age: 0,
    turn: 0,
    spin: spread(cell.spin || 0, cell.spinr || 0),
    // Each of its cells' births so far, as a running fraction.
    due: (cell.cells || []).map(() => 0),
    image: particleImage(cell.img),
  });
}

// Particles fly past the layer's bounds (nothing clips them): the canvas reaches this
// far beyond them on every side.
const PARTICLE_MARGIN = 400;

function emitterCanvas(l) {
  const canvas = document.createElement('canvas');
  canvas.className = 'emitter';
  // Drawn at one canvas pixel a point: sparkles need no more, and a smaller canvas
  // keeps each frame cheap.
  const state = { layer: l, particles: [], due: null, last: 0, running: false, drawn: null };
  const frame = (now) => {
    if (!canvas.isConnected) {
      state.running = false;
      return;
    }
    const dt = state.last ? Math.min(0.25, (now - state.last) / 1000) : 0;
    state.last = now;
    const L = state.layer;
    // The layer's own cells: the first is born at once.
    state.due ||= L.cells.map(() => 1);
    L.cells.forEach((cell, i) => {
      state.due[i] += (L.rate ?? 1) * (cell.rate || 0) * dt;
      for (; state.due[i] >= 1; state.due[i] -= 1) throwParticle(state, cell, L.pos[0], L.pos[1], 0);
    });
    const born = [];
    for (const p of state.particles) {
      p.age += dt;
      p.vy += (p.cell.ay || 0) * dt;
      p.x += p.vx * dt;
      p.y += p.vy * dt;
      p.turn += p.spin * dt;
      (p.cell.cells || []).forEach((sub, i) => {
        // The part of this frame that falls within the cell's emitting time: a slow
        // frame still throws the whole burst.
        const open = Math.min(p.age, sub.dur || p.cell.life) - Math.max(p.age - dt, 0);
        if (open <= 0) return;
        p.due[i] += (sub.rate || 0) * open;
        for (; p.due[i] >= 1; p.due[i] -= 1) born.push([sub, p.x, p.y, Math.atan2(p.vy, p.vx)]);
      });
    }
    state.particles = state.particles.filter((p) => p.age < p.cell.life);
    for (const [sub, x, y, heading] of born) throwParticle(state, sub, x, y, heading);
    const ctx = canvas.getContext('2d');
    const m = PARTICLE_MARGIN;
    // Only where the last frame drew is cleared: most of the canvas stays untouched.
    if (state.drawn) ctx.clearRect(state.drawn[0], state.drawn[1], state.drawn[2], state.drawn[3]);
    let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
    for (const p of state.particles) {
      if (!p.cell.img) continue;
      const w = p.cell.img.w;
      const h = p.cell.img.h;
      const x = p.x + m;
      const y = p.y + m;
      if (x < -w || y < -h || x > canvas.width + w || y > canvas.height + h) continue;
      ctx.setTransform(Math.cos(p.turn), Math.sin(p.turn), -Math.sin(p.turn), Math.cos(p.turn), x, y);
      if (p.image && p.image.complete && p.image.naturalWidth) ctx.drawImage(p.image, -w / 2, -h / 2, w, h);
      else {
        // Until its image has loaded a particle shows as a small spark.
        ctx.fillStyle = '#ffd54a';
        ctx.fillRect(-w / 4, -h / 4, w / 2, h / 2);
      }
      const r = Math.max(w, h);
      minX = Math.min(minX, x - r);
      minY = Math.min(minY, y - r);
      maxX = Math.max(maxX, x + r);
      maxY = Math.max(maxY, y + r);
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    state.drawn = minX <= maxX ? [Math.floor(minX), Math.floor(minY), Math.ceil(maxX - minX) + 1, Math.ceil(maxY - minY) + 1] : null;
    if ((L.rate ?? 1) > 0 || state.particles.length) requestAnimationFrame(frame);
    else state.running = false;
  };
  // The images load while the first particles fly.
  const preload = (cells) => (cells || []).forEach((c) => {
    particleImage(c.img);
    preload(c.cells);
  });
  preload(l.cells);
  canvas.plm = {
    // What is in flight (the page checks read it).
    particles: () => state.particles.length,
    update(layer) {
      state.layer = layer;
      const m = PARTICLE_MARGIN;
      canvas.style.left = `${layer.x - m}px`;
      canvas.style.top = `${layer.y - m}px`;
      canvas.style.width = `${layer.w + 2 * m}px`;
      canvas.style.height = `${layer.h + 2 * m}px`;
      canvas.style.pointerEvents = 'none';
      const width = Math.round(layer.w + 2 * m);
      const height = Math.round(layer.h + 2 * m);
      // Setting the size clears the canvas: only when it changes.
      if (canvas.width !== width) canvas.width = width;
      if (canvas.height !== height) canvas.height = height;
      if (!state.running && ((layer.rate ?? 1) > 0 || state.particles.length)) {
        state.running = true;
        state.last = 0;
        requestAnimationFrame(frame);
      }
    },
  };
  return canvas;
}

function alphaOf(css) {
  const m = /rgba\([^,]+,[^,]+,[^,]+,([^)]+)\)/.exec(css);
  return m ? Number(m[1]) : 1;
}

function gradientCSS(l, color = (c) => c) {
  const stops = l.colors.map((c, i) => (l.loc ? `${color(c)} ${l.loc[i] * 100}%` : color(c))).join(',');
  const angle = Math.atan2((l.to[0] - l.from[0]) * l.w, -(l.to[1] - l.from[1]) * l.h);
  return `linear-gradient(${angle}rad, ${stops})`;
}

function drawLayer(l) {
  let el;
  if (l.k === 'shape') {
    el = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    el.setAttribute('width', l.w);
    el.setAttribute('height', l.h);
    el.style.overflow = 'visible';
    const p = document.createElementNS('http://www.w3.org/2000/svg', 'path');
    p.setAttribute('d', l.path);
    p.setAttribute('fill', l.fill || 'none');
    p.setAttribute('stroke', l.stroke || 'none');
    p.setAttribute('stroke-width', l.lw);
    p.setAttribute('stroke-linecap', l.cap || 'butt');
    if (l.se) {
      p.setAttribute('pathLength', '1');
      p.setAttribute('stroke-dasharray', `${l.se[1] - l.se[0]} 1`);
      p.setAttribute('stroke-dashoffset', `${-l.se[0]}`);
    }
    el.appendChild(p);
  } else {
    el = document.createElement('div');
    if (l.k === 'gradient') el.style.backgroundImage = gradientCSS(l);
    if (l.bg) el.style.backgroundColor = l.bg;
    el.style.borderRadius = radii(l);
  }
  el.style.left = `${l.x}px`;
  el.style.top = `${l.y}px`;
  el.style.width = `${l.w}px`;
  el.style.height = `${l.h}px`;
  if (l.tf) el.style.transform = `matrix(${l.tf.join(',')})`;
  if (l.alpha !== undefined) el.style.opacity = l.alpha;
  if (l.hidden) el.style.display = 'none';
  return el;
}

// Layer animations (rotations of the main screen's circle and the like), started in
// phase with the application's clock; a layer at speed 0 holds still. So does one that
// repeats for ever while the reader asks for less motion, or while the page is not
// seen (another tab, a minimised window): besides the motion itself, it would have the
// browser draw the page anew at every frame for as long as it runs.
const lessMotion = matchMedia('(prefers-reduced-motion: reduce)');
const stands = (n, running) =>
  n.data.layer?.speed === 0 || (running.plmForever && (lessMotion.matches || document.hidden));
const restandAll = () => {
  for (const n of nodes.values())
    for (const running of n.animations?.values() || []) {
      if (stands(n, running)) {
        running.pause();
      } else {
        // Back in phase with the application's clock, as if it had turned meanwhile.
        if (running.plmOrigin !== undefined) running.currentTime = performance.now() - running.plmOrigin;
        running.play();
      }
    }
};
lessMotion.addEventListener('change', restandAll);
document.addEventListener('visibilitychange', restandAll);

// The slowest turn for ever (the circle's while nothing flows) moves in steps, a few a
// second, on a timer: a smooth turn has the browser draw a frame at every refresh of the
// screen, which costs a page drawn in software a tenth of a core for as long as it runs.
// The animation stays paused, and each step sets its time: one frame a step.
const STEPS_PER_SECOND = 2;
const stepped = (a) =>
  a.repeat < 0 && a.path.startsWith('transform.rotation') && a.dur >= 4.5 && (a.curve || 'linear') === 'linear';
class SteppedAnimation {
  constructor(animation) {
    this.animation = animation;
    this.time = 0;
    this.timer = null;
    animation.pause();
  }
  get currentTime() {
    return this.timer ? performance.now() - this.started : this.time;
  }
  set currentTime(t) {
    this.time = t;
    this.started = performance.now() - t;
    this.animation.currentTime = t;
  }
  get playState() {
    return this.timer ? 'running' : 'paused';
  }
  play() {
    if (this.timer) return;
    this.started = performance.now() - this.time;
    const step = () => (this.animation.currentTime = performance.now() - this.started);
    step();
    this.timer = setInterval(step, 1000 / STEPS_PER_SECOND);
    this.animation.effect.target.dataset.turning = '1';
  }
  pause() {
    if (!this.timer) return;
    this.time = performance.now() - this.started;
    clearInterval(this.timer);
    this.timer = null;
    delete this.animation.effect.target.dataset.turning;
  }
  cancel() {
    this.pause();
    this.animation.cancel();
  }
}

function animations(n, l) {
  n.animations ||= new Map();
  const wanted = new Map((l.anims || []).map((a) => [a.key, a]));
  for (const [key, a] of n.animations) {
    if (!wanted.has(key)) {
      a.cancel();
      n.animations.delete(key);
    }
  }
  for (const [key, a] of wanted) {
    let running = n.animations.get(key);
    const frames = keyframes(a);
    if (!frames) continue;
    // A new speed or start angle is a new animation (the rotation's band changes).
    const shape = [a.path, a.from, a.to, a.dur, a.repeat, a.rev, a.curve].join(' ');
    if (!running || running.plmShape !== shape) {
      running?.cancel();
      running = n.el.animate(frames, {
        duration: a.dur * 1000,
        // A repeat that reverses goes out and back: two passes of the page's.
        iterations: a.repeat < 0 ? Infinity : Math.max(1, a.repeat) * (a.rev ? 2 : 1),
        direction: a.rev ? 'alternate' : 'normal',
        easing: CURVES[a.curve] || 'linear',
        fill: 'forwards',
      });
      if (stepped(a)) running = new SteppedAnimation(running);
      running.plmShape = shape;
      running.plmForever = a.repeat < 0;
      n.animations.set(key, running);
    }
    running.currentTime = Math.max(0, a.elapsed) * 1000;
    running.plmOrigin = performance.now() - running.currentTime;
    if (stands(n, running)) running.pause();
    else running.play();
  }
}

function keyframes(a) {
  switch (a.path) {
    case 'transform.rotation.z':
    case 'transform.rotation':
      return [{ transform: `rotate(${a.from}rad)` }, { transform: `rotate(${a.to}rad)` }];
    case 'transform.scale':
      return [{ transform: `scale(${a.from})` }, { transform: `scale(${a.to})` }];
    case 'opacity':
      return [{ opacity: a.from }, { opacity: a.to }];
    case 'transform.translation.y':
      return [{ transform: `translateY(${a.from}px)` }, { transform: `translateY(${a.to}px)` }];
    default:
      return null;
  }
}

// ---- kinds

function part(n, name, tag, cls) {
  let el = n.parts[name];
  if (!el) {
    el = n.parts[name] = document.createElement(tag);
    if (cls) el.className = cls;
    const after = n.parts.layers ? n.parts.layers.nextSibling : n.el.firstChild;
    n.el.insertBefore(el, after);
  }
  return el;
}

function fontCSS(f) {
  if (!f) return '';
  return `${f.italic ? 'italic ' : ''}${f.weight} ${f.size}px/${f.lh}px ${f.family}, sans-serif`;
}

// The `font` shorthand turns kerning and ligatures back on; frames are measured from
// plain advances, and a kerned line a fraction wider than its label wraps or clips.
function setFont(el, f) {
  el.style.font = fontCSS(f);
  el.style.fontKerning = 'none';
  el.style.fontVariantLigatures = 'none';
  el.style.letterSpacing = f?.ls ? `${f.ls}px` : '';
}

function styleRun(el, r) {
  if (r.font) {
    setFont(el, r.font);
    if (r.font.tnum) el.style.fontVariantNumeric = 'tabular-nums';
  }
  if (r.color) el.style.color = r.color;
  if (r.bg) el.style.backgroundColor = r.bg;
  if (r.u) el.style.textDecoration = 'underline';
  if (r.s) el.style.textDecoration = 'line-through';
}

function runs(list) {
  return list.map((r) => {
    if (r.img) {
      const box = document.createElement('span');
      box.style.display = 'inline-block';
      box.style.position = 'relative';
      box.style.width = `${r.ab[2]}px`;
      box.style.height = `${r.ab[3]}px`;
      // A negative origin lowers the image below the baseline.
      box.style.verticalAlign = `${r.ab[1]}px`;
      box.appendChild(drawImage(r.img, 'fit', 'currentColor', r.ab[2], r.ab[3]));
      return box;
    }
    const span = document.createElement('span');
    span.textContent = r.t;
    styleRun(span, r);
    if (r.psb) span.dataset.psb = r.psb;
    return span;
  });
}

// Runs laid out as one block per paragraph, so that a paragraph's spacing before it
// (taken from the run its first character is in) shows; the first paragraph has none.
function paragraphs(list, lineHeight) {
  const blocks = [];
  let block = null;
  const open = (r) => {
    block = document.createElement('div');
    block.className = 'para';
    block.style.minHeight = `${lineHeight}px`;
    if (blocks.length && r?.psb) block.style.marginTop = `${r.psb}px`;
    blocks.push(block);
  };
  let started = false; // the current paragraph has its block
  for (const r of list) {
    const pieces = r.img ? [null] : r.t.split('\n');
    pieces.forEach((piece, i) => {
      if (i > 0) {
        if (!started) open(r); // an empty paragraph
        started = false;
      }
      if (piece === '') return;
      if (!started) {
        open(r);
        started = true;
      }
      block.append(...runs([piece === null ? r : { ...r, t: piece }]));
    });
  }
  if (!started) open(list[list.length - 1]); // the last paragraph is empty
  return blocks;
}

function content(n, d) {
  switch (d.kind) {
    case 'label':
      return label(n, d);
    case 'image':
      return image(n, d);
    case 'switch':
      return toggle(n, d);
    case 'slider':
      return slider(n, d);
    case 'spinner':
      return spinner(n, d);
    case 'effect':
      return effect(n, d);
    case 'field':
      return field(n, d);
    case 'textview':
      return textView(n, d);
    case 'cell':
      if (d.hl) n.el.style.backgroundColor = d.hl;
      return;
    default:
      return;
  }
}

// A pattern colour (a gradient title) paints the letters with its image.
function textColor(el, color) {
  const pattern = color && typeof color === 'object' && color.pattern;
  el.style.color = pattern ? 'transparent' : color || '';
  el.style.backgroundImage = pattern ? `url(img/${pattern.id}.png)` : '';
  el.style.backgroundSize = pattern ? `${pattern.w}px ${pattern.h}px` : '';
  el.style.backgroundRepeat = pattern ? 'repeat' : '';
  el.style.webkitBackgroundClip = el.style.backgroundClip = pattern ? 'text' : '';
}

function label(n, d) {
  const t = part(n, 'text', 'div', d.runs ? 'r' : 't');
  t.className = d.runs ? 'r' : 't';
  setFont(t, d.font);
  t.style.fontVariantNumeric = d.font.tnum ? 'tabular-nums' : '';
  textColor(t, d.color);
  t.style.textAlign = d.align;
  t.style.opacity = d.disabled ? '0.5' : '';
  if (d.runs) {
    t.replaceChildren(...runs(d.runs));
    return;
  }
  t.replaceChildren(
    ...d.lines.map((line) => {
      const l = document.createElement('div');
      l.textContent = line;
      return l;
    }),
  );
}

const FIT = { fill: 'fill', fit: 'contain', cover: 'cover' };
function drawImage(img, mode, tint, w, h) {
  if (!img || img.k === 'empty') return document.createElement('span');
  if (img.k === 'symbol') {
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('class', 'sym');
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', img.tpl ? tint : 'currentColor');
    // Heavier symbol weights draw thicker strokes.
    svg.setAttribute('stroke-width', String(1.5 + Math.max(0, img.weight - 4) * 0.25));
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    svg.innerHTML = SYMBOLS[img.name] || SYMBOLS['?'];
    // The symbol drawn, "?" when the set has none of that name (the page checks read it).
    svg.dataset.symbol = SYMBOLS[img.name] ? img.name : '?';
    const side = Math.min(img.w, w > 0 ? Math.max(w, img.w) : img.w);
    svg.style.width = `${side}px`;
    svg.style.height = `${side}px`;
    place(svg, mode, w, h, side, side);
    return svg;
  }
  const url = img.k === 'named' ? `images/${img.name}.svg` : `img/${img.id}.png`;
  if (img.tpl) {
    const el = document.createElement('div');
    el.className = 'img';
    el.style.backgroundColor = tint;
    el.style.maskImage = el.style.webkitMaskImage = `url(${url})`;
    el.style.maskRepeat = el.style.webkitMaskRepeat = 'no-repeat';
    el.style.maskPosition = el.style.webkitMaskPosition = 'center';
    el.style.maskSize = el.style.webkitMaskSize =
      mode === 'fill' ? '100% 100%' : mode === 'fit' ? 'contain' : mode === 'cover' ? 'cover' : `${img.w}px ${img.h}px`;
    return el;
  }
  if (img.cap && img.k === 'named') {
    // Only the middle stretches (the artwork's units are points): its corners and edges
    // keep their size, as a soft shadow round a wide bar needs.
    const [t, l, b, r] = img.cap;
    const el = document.createElement('div');
    el.className = 'img';
    el.style.boxSizing = 'border-box';
    el.style.borderStyle = 'solid';
    stretchedBitmap(url, (source, k) => {
      el.style.borderImage = `url(${source}) ${t * k} ${r * k} ${b * k} ${l * k} fill / ${t}px ${r}px ${b}px ${l}px stretch`;
    });
    return el;
  }
  const el = document.createElement('img');
  el.className = 'img';
  el.src = url;
  el.draggable = false;
  el.style.objectFit = img.cap ? 'fill' : FIT[mode] || 'none';
  if (!FIT[mode] && !img.cap) el.style.objectPosition = position(mode);
  return el;
}

// A stretched artwork (the soft shadow round a bar) is drawn from a bitmap made of it once
// per pixel density. Drawn as an SVG, each of its nine slices ran the artwork's blur
// filter again for every tile and frame that showed part of it: without a GPU, most of
// what the browser spent drawing the page while a sheet moved over such a bar.
const bitmaps = new Map(); // url@density -> { source, k, waiting }
function stretchedBitmap(url, use) {
  const k = Math.max(1, Math.ceil(devicePixelRatio || 1));
  const key = `${url}@${k}`;
  let bitmap = bitmaps.get(key);
  if (!bitmap) {
    bitmap = { source: null, k, waiting: [] };
    bitmaps.set(key, bitmap);
    const done = (source, scale) => {
      bitmap.source = source;
      bitmap.k = scale;
      for (const waiting of bitmap.waiting) waiting(source, scale);
      bitmap.waiting = [];
    };
    // The artwork as it is, should the bitmap fail (an image the browser cannot decode).
    const asItIs = () => done(url, 1);
    const picture = new Image();
    picture.src = url;
    picture
      .decode()
      .then(() => {
        const canvas = document.createElement('canvas');
        canvas.width = Math.round(picture.naturalWidth * k);
        canvas.height = Math.round(picture.naturalHeight * k);
        if (!canvas.width || !canvas.height) return asItIs();
        canvas.getContext('2d').drawImage(picture, 0, 0, canvas.width, canvas.height);
        canvas.toBlob((blob) => (blob ? done(URL.createObjectURL(blob), k) : asItIs()));
      })
      .catch(asItIs);
  }
  if (bitmap.source) use(bitmap.source, bitmap.k);
  else bitmap.waiting.push(use);
}

function position(mode) {
  return (
    {
      top: 'center top',
      bottom: 'center bottom',
      left: 'left center',
      right: 'right center',
      topLeft: 'left top',
      topRight: 'right top',
      bottomLeft: 'left bottom',
      bottomRight: 'right bottom',
    }[mode] || 'center'
  );
}

function place(el, mode, w, h, iw, ih) {
  const [px, py] = position(mode === 'fit' || mode === 'fill' || mode === 'cover' ? 'center' : mode).split(' ');
  el.style.left = `${px === 'left' ? 0 : px === 'right' ? w - iw : (w - iw) / 2}px`;
  el.style.top = `${py === 'top' ? 0 : py === 'bottom' ? h - ih : (h - ih) / 2}px`;
}

function image(n, d) {
  const key = JSON.stringify([d.image, d.mode, d.tint, d.w, d.h]);
  if (n.parts.imageKey === key) return;
  n.parts.imageKey = key;
  const holder = part(n, 'image', 'div', 'img');
  holder.replaceChildren(drawImage(d.image, d.mode, d.tint, d.w, d.h));
}

function toggle(n, d) {
  const track = part(n, 'track', 'div', 'sw');
  if (!track.firstChild) track.appendChild(document.createElement('i'));
  track.style.backgroundColor = d.on ? d.onTint : 'rgba(120,120,128,0.16)';
  track.firstChild.style.left = d.on ? '22px' : '2px';
  track.style.opacity = d.disabled ? '0.5' : '';
}

function slider(n, d) {
  const track = part(n, 'track', 'div', 'sl');
  if (!track.firstChild) track.append(document.createElement('b'), document.createElement('i'));
  const f = d.max > d.min ? (d.value - d.min) / (d.max - d.min) : 0;
  track.style.backgroundColor = d.maxTrack;
  track.firstChild.style.backgroundColor = d.minTrack;
  track.firstChild.style.width = `calc(14px + (100% - 28px) * ${f})`;
  track.lastChild.style.left = `calc(14px + (100% - 28px) * ${f})`;
}

function spinner(n, d) {
  const s = part(n, 'spin', 'div', 'sp');
  s.style.borderTopColor = d.color;
  s.style.borderRightColor = d.color;
  s.style.animationPlayState = d.spinning ? 'running' : 'paused';
}

// Materials by blur style: the tint laid over the blurred backdrop.
const MATERIALS = {
  4: ['rgba(248,248,248,0.72)', 'rgba(40,40,40,0.72)'],
  6: ['rgba(255,255,255,0.28)', 'rgba(30,30,30,0.28)'],
  7: ['rgba(255,255,255,0.45)', 'rgba(30,30,30,0.45)'],
  8: ['rgba(246,246,246,0.68)', 'rgba(37,37,37,0.68)'],
  9: ['rgba(246,246,246,0.8)', 'rgba(37,37,37,0.8)'],
  10: ['rgba(249,249,249,0.78)', 'rgba(29,29,31,0.78)'],
};
function effect(n, d) {
  const s = n.el.style;
  if (d.blur === undefined) {
    s.backdropFilter = '';
    return;
  }
  const f = d.fraction ?? 1;
  const tint = (MATERIALS[d.blur] || MATERIALS[8])[d.dark ? 1 : 0].replace(/[\d.]+\)$/, (a) => `${parseFloat(a) * f})`);
  s.backdropFilter = s.webkitBackdropFilter = `blur(${20 * f}px) saturate(${1 + 0.8 * f})`;
  if (!d.bg) s.backgroundColor = tint;
}

function field(n, d) {
  let input = n.parts.input;
  if (!input || input.type !== (d.secure ? 'password' : 'text')) {
    input?.remove();
    input = n.parts.input = part(n, 'input', 'input', 'f');
    input.type = d.secure ? 'password' : 'text';
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.edits = d.seq || 0;
    input.addEventListener('input', () =>
      send({ t: 'input', id: Number(n.el.dataset.id), text: input.value, seq: ++input.edits }),
    );
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') send({ t: 'return', id: Number(n.el.dataset.id) });
    });
    input.addEventListener('focus', () => {
      if (!n.data.focus) sendFocusMove(n, 'focus');
    });
    input.addEventListener('blur', () => {
      if (n.data.focus && !moving) sendFocusMove(n, 'blur');
    });
  }
  setFont(input, d.font);
  input.style.color = d.color;
  input.style.caretColor = d.tint;
  input.style.textAlign = d.align;
  input.style.paddingLeft = `${(d.leftInset || 0) + (d.border === 3 ? 7 : 0)}px`;
  input.style.setProperty('--ph', d.placeholderColor);
  input.placeholder = d.placeholder;
  input.disabled = !!d.disabled;
  if (input.value !== d.text && !staleEcho(input, d)) input.value = d.text;
  followFocus(n, input);
}

function textView(n, d) {
  const inset = d.inset;
  const gutter = d.gutter ? d.gutter.w : 0;
  const left = inset[1] + gutter;
  const box = (el) => {
    el.style.left = `${left}px`;
    el.style.top = `${inset[0]}px`;
    el.style.width = `${d.w - left - inset[3]}px`;
    setFont(el, d.font);
  };
  // The text scrolls with the view's content: it lives in the content layer.
  const holder = n.parts.textHolder || (n.parts.textHolder = document.createElement('div'));
  if (holder.parentNode !== n.kids) n.kids.insertBefore(holder, n.kids.firstChild);
  holder.style.position = 'absolute';
  const pre = n.parts.pre || (n.parts.pre = holder.appendChild(document.createElement('pre')));
  pre.className = 'f';
  box(pre);
  pre.style.color = d.color;
  // Coloured text is edited in place, one block per paragraph, so that the spacing
  // before each paragraph shows while typing and the caret stays on the text; plain
  // text is edited in a field over it.
  const coloured = d.editable && d.runs;
  if (coloured) editCode(n, d, pre);
  else {
    if (pre.isContentEditable) stopEditingCode(pre);
    if (d.runs) pre.replaceChildren(...paragraphs(d.runs, d.font.lh));
    else pre.textContent = d.text;
  }
  if (d.editable && !coloured) {
    let area = n.parts.area;
    if (!area) {
      area = n.parts.area = holder.appendChild(document.createElement('textarea'));
      area.className = 'f';
      area.spellcheck = false;
      area.edits = d.seq || 0;
      area.addEventListener('input', () =>
        send({ t: 'input', id: Number(n.el.dataset.id), text: area.value, seq: ++area.edits }),
      );
      area.addEventListener('focus', () => !n.data.focus && sendFocusMove(n, 'focus'));
      area.addEventListener('blur', () => n.data.focus && !moving && sendFocusMove(n, 'blur'));
      area.addEventListener('select', () =>
        send({ t: 'select', id: Number(n.el.dataset.id), start: area.selectionStart, length: area.selectionEnd - area.selectionStart }),
      );
    }
    box(area);
    area.style.inset = 'auto';
    area.style.height = `${Math.max(pre.scrollHeight, d.h)}px`;
    // The coloured text below shows through; the caret is the field's.
    area.style.color = d.runs ? 'transparent' : d.color;
    area.style.caretColor = d.tint;
    if (area.value !== d.text && !staleEcho(area, d)) area.value = d.text;
    followFocus(n, area, false);
    pre.style.visibility = d.runs ? '' : 'hidden';
  } else if (n.parts.area) {
    n.parts.area.remove();
    n.parts.area = null;
  }
  if (d.gutter) {
    const g = n.parts.gutter || (n.parts.gutter = holder.appendChild(document.createElement('div')));
    g.className = 'gut';
    g.style.width = `${gutter}px`;
    g.style.top = `${inset[0]}px`;
    g.style.color = d.gutter.color;
    setFont(g, d.gutter.font);
    g.replaceChildren(
      ...d.gutter.items.map((item) => {
        const row = document.createElement('div');
        row.style.paddingRight = '4px';
        if (item.img) row.appendChild(drawImage(item.img, 'fit', d.gutter.color, 24, 24));
        else row.textContent = item.t;
        return row;
      }),
    );
    // Each number stands beside the first line of its paragraph, wherever the text
    // wrapped; measured once the text is laid out, and again when a font arrives (the
    // text wraps elsewhere in the real face).
    g.place = () => placeGutterRows(g, pre, d);
    requestAnimationFrame(g.place);
  } else if (n.parts.gutter) {
    n.parts.gutter.remove();
    n.parts.gutter = null;
  }
}

// ---- the code editor: paragraph blocks in an editable block of text

// The text the edited blocks hold, and where a DOM position (node, offset) falls in
// it. Blocks are paragraphs; a line break typed inside one is a break, except the
// last node of its block, which only gives an empty line its height.
function codeWalk(pre, at) {
  let text = '';
  let found = -1;
  const mark = (node, index) => {
    if (at && found < 0 && node === at.node && index === at.offset) found = text.length;
  };
  const lastNode = (block) => {
    let last = block;
    while (last && last.lastChild) last = last.lastChild;
    return last;
  };
  const visit = (node, block) => {
    if (node.nodeType === Node.TEXT_NODE) {
      if (at && node === at.node) found = text.length + Math.min(at.offset, node.data.length);
      text += node.data;
      return;
    }
    if (node.nodeName === 'BR') {
      if (node !== lastNode(block)) text += '\n';
      return;
    }
    node.childNodes.forEach((child, i) => {
      mark(node, i);
      visit(child, block);
    });
    mark(node, node.childNodes.length);
  };
  let inline = false; // the present paragraph is made of loose nodes
  pre.childNodes.forEach((child, i) => {
    mark(pre, i);
    const block = child.nodeName === 'DIV';
    if (i > 0 && (block || !inline)) text += '\n';
    inline = !block;
    visit(child, block ? child : pre);
  });
  mark(pre, pre.childNodes.length);
  return { text, offset: found };
}

function placeCaret(pre, offset) {
  let position = 0;
  const blocks = [...pre.children];
  const selection = getSelection();
  const put = (node, at) => selection.collapse(node, at);
  for (let b = 0; b < blocks.length; b++) {
    if (b > 0) position += 1;
    const walker = document.createTreeWalker(blocks[b], NodeFilter.SHOW_TEXT);
    let last = null;
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      if (offset <= position + t.data.length) return put(t, offset - position);
      position += t.data.length;
      last = t;
    }
    if (offset <= position) return last ? put(last, last.data.length) : put(blocks[b], 0);
  }
  if (blocks.length) put(blocks[blocks.length - 1], blocks[blocks.length - 1].childNodes.length);
}

// Every edit the page sends carries its count, and the view's patches the count of the
// last edit it took. While later edits are on their way a patch is stale: what is typed
// stays until the view catches up. Counts, not texts: typing can bring back a text sent
// before, and one patch can answer several edits.
function staleEcho(el, d) {
  return document.activeElement === el && (d.seq || 0) < el.edits;
}

const utf8 = new TextEncoder();
const byteLength = (text) => utf8.encode(text).length;

function editCode(n, d, pre) {
  const id = () => Number(n.el.dataset.id);
  if (!pre.isContentEditable) {
    pre.contentEditable = 'plaintext-only';
    pre.spellcheck = false;
    pre.style.outline = 'none';
    pre.style.pointerEvents = 'auto';
    pre.style.userSelect = pre.style.webkitUserSelect = 'text';
    const listeners = {
      input: () => send({ t: 'input', id: id(), text: codeWalk(pre).text, seq: ++pre.edits }),
      focus: () => !n.data.focus && sendFocusMove(n, 'focus'),
      blur: () => n.data.focus && !moving && sendFocusMove(n, 'blur'),
    };
    for (const [name, f] of Object.entries(listeners)) pre.addEventListener(name, f);
    pre.edits = d.seq || 0;
    // The selection in bytes of the text, as the view keeps it.
    const selected = () => {
      const s = getSelection();
      if (!s.rangeCount || !pre.contains(s.anchorNode)) return;
      const r = s.getRangeAt(0);
      const { text, offset: start } = codeWalk(pre, { node: r.startContainer, offset: r.startOffset });
      const end = codeWalk(pre, { node: r.endContainer, offset: r.endOffset }).offset;
      if (start < 0 || end < 0) return;
      const from = byteLength(text.slice(0, start));
      send({ t: 'select', id: id(), start: from, length: byteLength(text.slice(0, end)) - from });
    };
    document.addEventListener('selectionchange', selected);
    pre.stopEditing = () => {
      for (const [name, f] of Object.entries(listeners)) pre.removeEventListener(name, f);
      document.removeEventListener('selectionchange', selected);
    };
  }
  pre.style.caretColor = d.tint;
  const key = JSON.stringify(d.runs);
  // The last text the view sent back: the page checks wait on it.
  pre.acked = d.text;
  const focused = document.activeElement === pre;
  if (staleEcho(pre, d)) return;
  if (pre.codeKey !== key || codeWalk(pre).text !== d.text) {
    const s = getSelection();
    const caret = focused && s.rangeCount ? codeWalk(pre, { node: s.focusNode, offset: s.focusOffset }).offset : -1;
    pre.replaceChildren(...paragraphs(d.runs, d.font.lh));
    pre.codeKey = key;
    if (focused && caret >= 0) placeCaret(pre, Math.min(caret, d.text.length));
  }
  followFocus(n, pre);
}

function stopEditingCode(pre) {
  pre.stopEditing?.();
  pre.removeAttribute('contenteditable');
  pre.style.pointerEvents = pre.style.userSelect = pre.style.webkitUserSelect = '';
  pre.codeKey = undefined;
}

document.fonts.addEventListener('loadingdone', () =>
  requestAnimationFrame(() => document.querySelectorAll('.gut').forEach((g) => g.place && g.place())),
);

function paragraphBoxes(pre, text) {
  const blocks = pre.querySelectorAll(':scope > .para');
  if (blocks.length) {
    const base = pre.getBoundingClientRect();
    return [...blocks].map((block) => {
      const first = document.createTreeWalker(block, NodeFilter.SHOW_TEXT).nextNode();
      let r = block.getBoundingClientRect();
      if (first && first.data.length && first.parentNode.parentNode === block && block.firstChild === first.parentNode) {
        const range = document.createRange();
        range.setStart(first, 0);
        range.setEnd(first, 1);
        r = range.getBoundingClientRect();
      }
      return r.height ? { top: r.top - base.top, height: r.height } : null;
    });
  }
  const starts = [0];
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) starts.push(i + 1);
  const walker = document.createTreeWalker(pre, NodeFilter.SHOW_TEXT);
  const base = pre.getBoundingClientRect();
  const boxes = [];
  let offset = 0;
  let next = 0;
  for (let node = walker.nextNode(); node && next < starts.length; node = walker.nextNode()) {
    const length = node.data.length;
    while (next < starts.length && starts[next] < offset + length) {
      const range = document.createRange();
      const at = starts[next] - offset;
      range.setStart(node, at);
      range.setEnd(node, Math.min(at + 1, length));
      const r = range.getBoundingClientRect();
      boxes.push(r.height ? { top: r.top - base.top, height: r.height } : null);
      next++;
    }
    offset += length;
  }
  return boxes;
}

function placeGutterRows(g, pre, d) {
  const boxes = paragraphBoxes(pre, d.text);
  const lh = d.font.lh;
  let last = { top: -lh, height: lh };
  [...g.children].forEach((row, i) => {
    const item = d.gutter.items[i] || {};
    const box = boxes[i] || { top: last.top + last.height, height: lh };
    last = box;
    const height = box.height + (item.dh || 0);
    row.style.position = 'absolute';
    row.style.left = '0px';
    row.style.right = '0px';
    row.style.top = `${box.top + (item.dy || 0)}px`;
    row.style.height = `${height}px`;
    row.style.lineHeight = `${height}px`;
  });
}

// ---- input

function point(e) {
  const r = screen.getBoundingClientRect();
  return { x: e.clientX - r.left, y: e.clientY - r.top };
}

let touching = false;
// A touch's later moves go once a frame, the latest of them; its first move and its end
// go at once: the application judges a press held still by when the first move comes,
// and a frame the renderer is slow to draw must not turn a swipe into a long press.
let movedYet = false;
let pendingMove = null;
let moveFrame = false;
// Shown on the screen element, so a check that fails can tell a touch the page still holds.
const setTouching = (on) => {
  touching = on;
  screen.dataset.touching = on ? '1' : '0';
};
const sendPendingMove = () => {
  if (pendingMove) send({ t: 'touch', phase: 'moved', ...pendingMove });
  pendingMove = null;
};
screen.addEventListener('pointerdown', (e) => {
  if (touching) return;
  setTouching(true);
  movedYet = false;
  pendingMove = null;
  screen.setPointerCapture(e.pointerId);
  send({ t: 'touch', phase: 'began', ...point(e) });
  // Fields and the code editor place their caret themselves.
  if (!(e.target instanceof HTMLInputElement || e.target instanceof HTMLTextAreaElement || e.target.isContentEditable))
    e.preventDefault();
});
screen.addEventListener('pointermove', (e) => {
  if (!touching) return;
  if (!movedYet) {
    movedYet = true;
    send({ t: 'touch', phase: 'moved', ...point(e) });
    return;
  }
  pendingMove = point(e);
  // The frame can come after the touch ended (its last move went with the end) or after
  // the next touch began (then it sends that touch's latest move, still in order).
  if (!moveFrame) {
    moveFrame = true;
    requestAnimationFrame(() => {
      moveFrame = false;
      sendPendingMove();
    });
  }
});
const end = (phase) => (e) => {
  if (!touching) return;
  setTouching(false);
  sendPendingMove();
  send({ t: 'touch', phase, ...point(e) });
};
screen.addEventListener('pointerup', end('ended'));
screen.addEventListener('pointercancel', end('cancelled'));
screen.addEventListener(
  'wheel',
  (e) => {
    e.preventDefault();
    const scale = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? innerHeight : 1;
    send({ t: 'wheel', ...point(e), dx: e.deltaX * scale, dy: e.deltaY * scale });
  },
  { passive: false },
);

listen(send);
connect();
