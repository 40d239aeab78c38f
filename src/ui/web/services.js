// What the application asks of the browser beyond drawing: copies to the clipboard,
// downloads, links opened in a tab or the mail program. Addresses the application sends
// are relative to the page (under its token). A request the browser refuses (a blocked
// clipboard or tab) is told in a short notice, never silently dropped.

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
    if (!window.open(url.href, '_blank', 'noopener,noreferrer'))
      showNotice('The browser did not open a new tab. Open the link here:', url.href);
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

const SERVICES = { copy, download, open };

// Answers whether the message was a service request (and carried it out).
export function handleService(message) {
  const service = Object.hasOwn(SERVICES, message.t) ? SERVICES[message.t] : null;
  if (!service) return false;
  service(message);
  return true;
}
