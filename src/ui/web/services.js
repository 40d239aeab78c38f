// What the application asks of the browser beyond drawing: copies to the clipboard,
// downloads, links opened in a tab or the mail program, and the panels of the system's
// sheets (the file chooser, the colour input), which the page draws over the screen and
// answers once. Addresses the application sends are relative to the page (under its
// token). A request the browser refuses (a blocked clipboard or tab, a file too large)
// is told in a short notice, never silently dropped.

// Schemes the page opens; the application refuses the others before they get here.
const WEB = new Set(['http:', 'https:']);

let notice = null;
let noticeTimer = 0;

// A short line at the bottom of the page; `link` adds an address the user can open.
export function showNotice(text, link) {
  if (!notice) {
    notice = document.createElement('div');
    notice.id = 'notice';
    notice.setAttribute('role', 'status');
    document.body.appendChild(notice);
  }
  notice.replaceChildren(document.createTextNode(text));
  if (link) {
    const a = document.createElement('a');
    a.href = link;
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
    a.textContent = link.length > 60 ? `${link.slice(0, 57)}…` : link;
    notice.append(' ', a);
  }
  notice.classList.add('shown');
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => notice.classList.remove('shown'), link ? 10000 : 4000);
}

function copy(m) {
  let done;
  if (typeof m.img === 'number') {
    // The promise keeps the user's gesture: the image is fetched inside the write.
    const png = fetch(`img/${m.img}.png`).then((r) => {
      if (!r.ok) throw new Error(`the image is gone (${r.status})`);
      return r.blob();
    });
    done = navigator.clipboard.write([new ClipboardItem({ 'image/png': png })]);
  } else if (typeof m.text === 'string') {
    done = navigator.clipboard.writeText(m.text);
  } else {
    return;
  }
  done.catch((e) => showNotice(`Could not copy to the clipboard: ${e.message || e}`));
}

function download(m) {
  if (typeof m.url !== 'string' || !m.url.startsWith('download/')) return;
  const a = document.createElement('a');
  a.href = m.url;
  a.download = typeof m.name === 'string' ? m.name : '';
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
}

function open(m) {
  let url;
  try {
    url = new URL(m.url);
  } catch {
    return;
  }
  if (WEB.has(url.protocol)) {
    // Opened without an opener, the tab is never answered (null whether it opened or the
    // browser blocked it): the notice offers the link either way and claims nothing.
    window.open(url.href, '_blank', 'noopener,noreferrer');
    showNotice('If no new tab opened, open the link here:', url.href);
  } else if (url.protocol === 'mailto:') {
    // A link click hands the address to the mail program; the page stays.
    const a = document.createElement('a');
    a.href = url.href;
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    a.remove();
  }
}

// ---- panels: one card over a dimmed screen, by the panel's number.
const panels = new Map();

function removePanel(number) {
  const panel = panels.get(number);
  if (!panel) return;
  panels.delete(number);
  panel.stop?.();
  panel.remove();
}

// The card with its title, its content and its buttons ([title, action, primary]).
// Escape and a click beside the card close it as `dismiss` says.
function showPanel(number, title, content, buttons, dismiss) {
  removePanel(number);
  const backdrop = document.createElement('div');
  backdrop.className = 'panel-backdrop';
  const card = document.createElement('div');
  card.className = 'panel';
  card.setAttribute('role', 'dialog');
  card.setAttribute('aria-modal', 'true');
  const heading = document.createElement('div');
  heading.className = 'panel-title';
  heading.textContent = title;
  card.append(heading, ...content);
  const row = document.createElement('div');
  row.className = 'panel-buttons';
  for (const [text, action, primary] of buttons) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = text;
    if (primary) button.className = 'primary';
    button.addEventListener('click', action);
    row.append(button);
  }
  card.append(row);
  backdrop.append(card);
  backdrop.addEventListener('pointerdown', (e) => { if (e.target === backdrop) dismiss(); });
  backdrop.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') { e.stopPropagation(); dismiss(); }
  });
  // The page's own touches stay off while a panel is up.
  for (const type of ['pointerdown', 'pointermove', 'pointerup', 'wheel'])
    backdrop.addEventListener(type, (e) => e.stopPropagation());
  document.body.appendChild(backdrop);
  panels.set(number, backdrop);
  row.lastChild?.focus();
  return card;
}

// The file chooser: the browser's own dialog, opened at once while the user's tap still
// counts as a gesture, else from the panel's button. The chosen file goes to the
// one-time upload address; the application answers the picker when it is stored.
function pick(m, send) {
  if (!Number.isSafeInteger(m.panel) || typeof m.url !== 'string' || !m.url.startsWith('upload/')) return;
  const input = document.createElement('input');
  input.type = 'file';
  if (typeof m.accept === 'string' && m.accept) input.accept = m.accept;
  const status = document.createElement('div');
  status.className = 'panel-status';
  let busy = false;
  const cancel = () => {
    if (busy) return;
    removePanel(m.panel);
    send({ t: 'close', panel: m.panel });
  };
  input.addEventListener('cancel', cancel);
  input.addEventListener('change', async () => {
    const file = input.files?.[0];
    if (!file || busy) return cancel();
    if (Number.isSafeInteger(m.max) && file.size > m.max) {
      showNotice(`${file.name} is larger than ${Math.floor(m.max / 1048576)} MB, the most the application takes.`);
      return cancel();
    }
    busy = true;
    status.textContent = `Uploading ${file.name}…`;
    try {
      const reply = await fetch(m.url, {
        method: 'POST',
        body: file,
        headers: { 'Content-Type': 'application/octet-stream', 'X-File-Name': encodeURIComponent(file.name) },
      });
      if (!reply.ok) showNotice(`Could not upload ${file.name}: ${await reply.text()}`);
    } catch (e) {
      showNotice(`Could not upload ${file.name}: ${e.message || e}`);
    }
    removePanel(m.panel);
  });
  const card = showPanel(m.panel, 'Choose a File', [status, input],
    [['Cancel', cancel, false], ['Choose File…', () => input.click(), true]], cancel);
  card.dataset.panel = 'pick';
  if (navigator.userActivation?.isActive) input.click();
}

const hex = (v) => Math.round(Math.min(1, Math.max(0, v)) * 255).toString(16).padStart(2, '0');

// The colour input with an alpha slider; Done answers the colour, anything else closes
// the panel without one.
function color(m, send) {
  if (!Number.isSafeInteger(m.panel)) return;
  const [r, g, b, a] = Array.isArray(m.color) && m.color.length === 4 && m.color.every(Number.isFinite)
    ? m.color : [1, 1, 1, 1];
  const swatch = document.createElement('div');
  swatch.className = 'panel-swatch';
  const fill = document.createElement('div');
  swatch.append(fill);
  const input = document.createElement('input');
  input.type = 'color';
  input.value = `#${hex(r)}${hex(g)}${hex(b)}`;
  input.setAttribute('aria-label', 'Colour');
  const alpha = document.createElement('input');
  alpha.type = 'range';
  alpha.min = '0';
  alpha.max = '100';
  alpha.value = String(Math.round((m.alpha ? a : 1) * 100));
  alpha.setAttribute('aria-label', 'Opacity');
  const label = document.createElement('label');
  label.className = 'panel-alpha';
  label.append('Opacity ', alpha);
  label.hidden = !m.alpha;
  const picked = () => {
    const v = input.value;
    return { r: parseInt(v.slice(1, 3), 16) / 255, g: parseInt(v.slice(3, 5), 16) / 255,
      b: parseInt(v.slice(5, 7), 16) / 255, a: m.alpha ? Number(alpha.value) / 100 : 1 };
  };
  const paint = () => {
    const c = picked();
    fill.style.background = `rgba(${c.r * 255},${c.g * 255},${c.b * 255},${c.a})`;
  };
  input.addEventListener('input', paint);
  alpha.addEventListener('input', paint);
  paint();
  const close = () => {
    removePanel(m.panel);
    send({ t: 'close', panel: m.panel });
  };
  const done = () => {
    removePanel(m.panel);
    send({ t: 'color', panel: m.panel, ...picked() });
  };
  const row = document.createElement('div');
  row.className = 'panel-color';
  row.append(swatch, input);
  const card = showPanel(m.panel, 'Colour', [row, label], [['Cancel', close, false], ['Done', done, true]], close);
  card.dataset.panel = 'color';
}

// The camera: its picture in a panel while the application looks for a code. Each
// command gives the one-time address the next frame (a PNG) goes to; the stream stays
// open between frames. A camera the browser cannot open closes the panel with a notice.
function camera(m, send) {
  if (!Number.isSafeInteger(m.panel) || typeof m.url !== 'string' || !m.url.startsWith('upload/')) return;
  const open = panels.get(m.panel);
  if (open?.frameTo) return open.frameTo(m.url);
  const video = document.createElement('video');
  video.className = 'panel-camera';
  video.muted = true;
  video.playsInline = true;
  video.setAttribute('aria-label', 'Camera');
  const status = document.createElement('div');
  status.className = 'panel-status';
  status.textContent = 'Hold a QR code in front of the camera.';
  let stream = null;
  let url = m.url;
  let sending = false;
  const close = () => {
    removePanel(m.panel);
    send({ t: 'close', panel: m.panel });
  };
  const card = showPanel(m.panel, 'Scan a QR Code', [video, status], [['Cancel', close, true]], close);
  card.dataset.panel = 'camera';
  const backdrop = panels.get(m.panel);
  backdrop.stop = () => stream?.getTracks().forEach((t) => t.stop());
  // One frame at a time, to the address the application gave last.
  const next = async () => {
    if (sending || !url || !panels.has(m.panel)) return;
    if (!video.videoWidth) return void setTimeout(next, 100);
    sending = true;
    const to = url;
    url = null;
    const canvas = document.createElement('canvas');
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    canvas.getContext('2d').drawImage(video, 0, 0);
    try {
      const png = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
      const reply = await fetch(to, {
        method: 'POST',
        body: png,
        headers: { 'Content-Type': 'application/octet-stream', 'X-File-Name': 'frame.png' },
      });
      if (!reply.ok) throw new Error(await reply.text());
    } catch (e) {
      showNotice(`Could not send the camera's picture: ${e.message || e}`);
      close();
    }
    sending = false;
  };
  backdrop.frameTo = (to) => {
    url = to;
    // A moment between frames: the picture changes and the application keeps up.
    setTimeout(next, 250);
  };
  (async () => {
    try {
      if (!navigator.mediaDevices?.getUserMedia) throw new Error('this browser offers no camera here');
      stream = await navigator.mediaDevices.getUserMedia({ video: { facingMode: 'environment' }, audio: false });
      if (!panels.has(m.panel)) return backdrop.stop();
      video.srcObject = stream;
      await video.play();
      next();
    } catch (e) {
      showNotice(`The camera could not be opened: ${e.message || e}`);
      close();
    }
  })();
}

// The application closed the panel itself.
function close(m) {
  if (Number.isSafeInteger(m.panel)) removePanel(m.panel);
}

const SERVICES = { copy, download, open, pick, color, close, camera };

// Answers whether the message was a service request (and carried it out); `send` takes
// the page's answers to the application.
export function handleService(message, send) {
  const service = Object.hasOwn(SERVICES, message.t) ? SERVICES[message.t] : null;
  if (!service) return false;
  service(message, send);
  return true;
}
