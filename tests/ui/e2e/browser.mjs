// Debian's chromium as the page checks start it: headless, quiet, at a phone's size,
// with every request that leaves pellumo's origin refused and noted in `outside`. A
// check may add chromium switches (`args`) and grant the page permissions.
import { execSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

// Screenshots are for a person to look at: they are taken when PELLUMO_SCREENSHOTS is
// set (a failed check's own always). Each is a raster and an encoding of the whole page,
// and at the two device pixels per CSS pixel they are drawn at for reading, every frame
// costs chromium up to four times the raster work. Without them the page is drawn at one,
// which changes nothing a check reads (CSS pixels and the page's elements).
export const screenshotsWanted = Boolean(process.env.PELLUMO_SCREENSHOTS);

// `shot(name)` keeps folder/name.png when screenshots are wanted, taken once the page
// stands still (and a moment after, for what the application draws once a move ended);
// without them it costs nothing, so no check waits for a screenshot's sake.
export function screenshots(page, folder) {
  return async (name) => {
    if (!screenshotsWanted) return null;
    await still(page);
    await page.waitForTimeout(300);
    return page.screenshot({ path: `${folder}/${name}.png`, timeout: 90000 });
  };
}

// Waits until nothing on the page is on its way: no transition or animation of an end
// runs over two frames in a row (one that repeats for ever never ends and does not
// count), and the application takes touches (it ignores them while a screen change or
// an alert's coming runs on its side, which can outlast the page's own move). What the
// application sends comes as transitions, so this waits exactly as long as a move
// takes, however loaded the machine; at `timeout` ms it gives up waiting and the check
// goes on, as it would after a pause.
export function still(page, timeout = 30000) {
  const token = Math.random();
  return page
    .waitForFunction((token) => {
      const moving = document.body.dataset.busy === '1' || document.getAnimations().some((a) =>
        a.playState === 'running' && Number.isFinite(a.effect?.getComputedTiming().endTime));
      if (window.plmStill?.token !== token) window.plmStill = { token, frames: 0 };
      window.plmStill.frames = moving ? 0 : window.plmStill.frames + 1;
      return window.plmStill.frames >= 2;
    }, token, { polling: 'raf', timeout })
    .then(() => true, () => false);
}

// Escape, once the screen stands still, closes the top sheet, menu or alert: waits until
// `gone` is hidden and the screen stands still again. The application does not take an
// Escape while the top screen is still on its way in (a loaded machine can let the page
// look still before that ends), so Escape is pressed again only when the screen stands
// still with `gone` still shown, never while a close it took is running.
export async function escapeUntilGone(page, gone, timeout = 30000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    await still(page);
    if (!(await gone.isVisible())) break;
    const left = deadline - Date.now();
    if (left <= 0) {
      await gone.waitFor({ state: 'hidden', timeout: 1 });
      break;
    }
    await page.keyboard.press('Escape');
    await gone.waitFor({ state: 'hidden', timeout: Math.min(5000, left) }).catch(() => {});
  }
  await still(page);
}

// The page is read with less motion asked for (prefers-reduced-motion), as a reader may
// ask: what repeats for ever (the turning circle, a pulsing warning) holds still instead
// of having chromium draw every frame while the check waits; every move a screen makes
// still runs, and is waited for.
export async function openPage(modules, address, outside, { args = [], permissions = [] } = {}) {
  const { chromium } = await import(pathToFileURL(`${modules}/playwright-core/index.mjs`).href);
  // With no GPU the compositor draws in software: in the browser's own process it costs
  // one process and its messages less. One renderer serves the one page (site isolation
  // would start more, and a spare one besides).
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--in-process-gpu', '--renderer-process-limit=1',
      '--disable-site-isolation-trials', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...args],
  });
  const origin = new URL(address).origin;
  const context = await browser.newContext({ viewport: { width: 390, height: 844 },
    deviceScaleFactor: screenshotsWanted ? 2 : 1, colorScheme: 'light', reducedMotion: 'reduce', permissions });
  const page = await context.newPage();
  // Without screenshots the blur behind a bar or a sheet is left out: chromium draws it
  // anew in software for every frame that moves anything beneath it (the larger part of
  // its CPU in a check), while what a check reads, the page's elements and their
  // places, stays as it is.
  if (!screenshotsWanted) {
    await context.addInitScript(() => {
      addEventListener('DOMContentLoaded', () => {
        const style = document.createElement('style');
        style.textContent = '#screen * { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }';
        document.head.appendChild(style);
      });
    });
  }
  await page.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(origin)) return route.continue();
    outside.push(url);
    return route.abort();
  });
  page.on('websocket', (ws) => {
    if (!ws.url().startsWith(origin.replace('http', 'ws'))) outside.push(ws.url());
  });
  return { browser, context, page, origin };
}

// Until the application takes touches again (see still()), or `timeout` ms passed.
export function takesTouches(page, timeout = 15000) {
  return page
    .waitForFunction(() => document.body.dataset.busy !== '1', null, { polling: 50, timeout })
    .then(() => true, () => false);
}

// Where `locator` stands once it has held still for one short look, or null when it
// is not shown or keeps moving for `timeout` ms.
async function settledBox(page, locator, timeout) {
  const deadline = Date.now() + timeout;
  let last = null;
  while (Date.now() < deadline) {
    const box = (await locator.isVisible()) ? await locator.boundingBox({ timeout: 1000 }).catch(() => null) : null;
    if (box && last && ['x', 'y', 'width', 'height'].every((k) => Math.abs(box[k] - last[k]) < 0.5)) return box;
    last = box;
    await page.waitForTimeout(150);
  }
  return null;
}

// Where to wheel to bring the middle of `target` out from behind the edge of a view
// that clips it (a sheet's scrolling buttons, a list), or null when nothing clips it:
// the middle of the innermost clipping view, with the step toward the target.
function clippedBy(target) {
  return target
    .evaluate((el) => {
      const r = el.getBoundingClientRect();
      const x = r.left + r.width / 2, y = r.top + r.height / 2;
      for (let a = el.parentElement; a && a.id !== 'screen'; a = a.parentElement) {
        if (getComputedStyle(a).overflow !== 'hidden') continue;
        const c = a.getBoundingClientRect();
        if (y >= c.top && y <= c.bottom && x >= c.left && x <= c.right) continue;
        const top = Math.max(c.top, 0), bottom = Math.min(c.bottom, innerHeight);
        const middle = (top + bottom) / 2;
        return { x: c.left + c.width / 2, y: middle, dy: Math.sign(y - middle) * Math.min(Math.abs(y - middle), 150) };
      }
      return null;
    })
    .catch(() => null);
}

// Wheels the views that clip `target` until its middle is shown, each step waited for.
async function revealClipped(page, target) {
  for (let i = 0; i < 40; i++) {
    const at = await clippedBy(target);
    if (!at) return;
    const before = JSON.stringify(await target.boundingBox().catch(() => null));
    await page.mouse.move(at.x, at.y);
    await page.mouse.wheel(0, at.dy);
    let moved = false;
    for (let look = 0; look < 30 && !moved; look++) {
      moved = JSON.stringify(await target.boundingBox().catch(() => null)) !== before;
      if (!moved) await page.waitForTimeout(100);
    }
    if (!moved) return;
  }
}

// Makes `act` until `arrived` comes (its waitFor, in `state` when one is given): the
// application drops a touch or a key that reaches it while a screen still moves on its
// side, so an act whose `arrived` has not come within `wait` ms is made again, up to
// `tries` times in all, while `taken()` says the last one was not taken. Once it was (or
// `act` answers false: nothing was left to act on, as the act before was taken), and
// after the last act, `arrived` gets `late` ms (or `wait`, if longer). Only for an act
// that does the same if it is taken twice.
export async function actUntil(act, arrived, { state, wait = 10000, tries = 3, taken = async () => false,
  late = 30000 } = {}) {
  const waitFor = (timeout) => arrived.waitFor(state ? { state, timeout } : { timeout });
  const longest = Math.max(wait, late);
  for (let attempt = 1; ; attempt++) {
    if ((await act(attempt)) === false) return waitFor(longest);
    if (attempt >= tries) return waitFor(longest);
    try {
      return await waitFor(wait);
    } catch {}
    if (await taken()) return waitFor(longest);
  }
}

// A tap in the middle of `target` once the page stands still (a touch is dropped while
// a screen moves: an alert still coming in drops its buttons' taps).
export async function tap(page, target) {
  await target.waitFor({ timeout: 20000 });
  await still(page);
  const box = await target.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

// A control pressed from the keyboard (its focus, then Enter) as access.js offers it: the
// application taps it in the middle of where it lays the control out, whatever the
// page's pointer layer shows. Made once the page stands still, as a key is refused
// while a screen moves.
export async function press(page, control) {
  await control.waitFor({ timeout: 20000 });
  await still(page);
  await control.focus();
  await page.keyboard.press('Enter');
}

// `control` pressed until `arrived` comes (see actUntil): pressed again only while it
// still stands; `control` may be a function answering the locator to press, asked
// before each press. Answers the locator pressed last.
export async function pressUntil(page, control, arrived, options = {}) {
  let pressed = null;
  await actUntil(async () => {
    pressed = typeof control === 'function' ? await control() : control;
    await press(page, pressed);
  }, arrived, { taken: async () => !(await pressed.isVisible()), ...options });
  return pressed;
}

// Types `text` into `field` with the keyboard, as a person does: taps it (or `tapTarget`,
// a compact search bar that opens into the field) until the field holds the focus (a tap
// made while the screen still slides in can be ignored), selects what it held, types the
// text key by key and waits until the field shows it; then Enter, unless `enter` is
// false. Typed once: a field that loses the focus or drops a key fails the check, as a
// reader would find it.
export async function typeInto(page, field, text, { enter = true, tapTarget = field } = {}) {
  const holds = () => field.evaluate((el) => el === document.activeElement || el.contains(document.activeElement))
    .catch(() => false);
  const focused = {
    waitFor: async ({ timeout }) => {
      for (const deadline = Date.now() + timeout; !(await holds()); await page.waitForTimeout(100))
        if (Date.now() > deadline) throw new Error(`the field does not take the focus: ${field}`);
    },
  };
  if (!(await holds())) await tapUntil(page, tapTarget, focused, { onItsWay: async () => false, wait: 5000, tries: 4 });
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Backspace');
  await page.keyboard.type(text, { delay: 30 });
  const shown = await page.waitForFunction((t) => {
    const el = document.activeElement;
    return !!el && (el.value ?? el.innerText) === t;
  }, text, { timeout: 10000, polling: 100 }).then(() => true, () => false);
  if (!shown) {
    const now = await page.evaluate(() => ({ tag: document.activeElement?.tagName, value: document.activeElement?.value }));
    throw new Error(`the field does not keep what was typed (${text}): ${JSON.stringify(now)}`);
  }
  if (enter) await page.keyboard.press('Enter');
}

// What a button draws: a picture's address (an application's picture), the mask of a
// bundled artwork in its tint, or the name of the icon set's symbol.
export function drawingOf(locator) {
  return locator.evaluate((el) => {
    const img = el.querySelector('img');
    if (img) return img.getAttribute('src');
    const masked = [...el.querySelectorAll('.img')].find((e) => e.style.maskImage || e.style.webkitMaskImage);
    if (masked) return `${masked.style.maskImage || masked.style.webkitMaskImage} in ${masked.style.backgroundColor}`;
    return el.querySelector('svg')?.dataset.symbol || '';
  });
}

// Taps the middle of `target` once it stands still and waits for `arrived` to show (or
// reach `state`). A
// target clipped away inside a scrolling view (a long sheet's later buttons) is wheeled
// into view first.
// A tap that lands while the screen is still moving can be ignored, as on the phone, so
// it is made again where the target now is; never while something is on its way
// (`onItsWay`, by default: the target went away), since a second tap would land on the
// screen that comes. On a loaded machine a tap can take seconds to reach the
// application: the waits are long.
export function tapUntil(page, target, arrived, { onItsWay, state, wait = 15000, tries = 3 } = {}) {
  const coming = onItsWay ?? (async () => !(await target.isVisible()));
  return actUntil(async (attempt) => {
    await takesTouches(page, 15000);
    let box = await settledBox(page, target, attempt === 1 ? 30000 : 5000);
    if (box && (await clippedBy(target))) {
      await revealClipped(page, target);
      box = await settledBox(page, target, 5000);
    }
    if (!box) {
      if (attempt === 1) throw new Error(`nothing to tap: ${target} is not shown or never stands still`);
      return false;
    }
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  }, arrived, { state, wait, tries, taken: coming });
}

// Swipes the main screen's panel strip until `tile` lies whole within the page's width.
export async function revealInStrip(page, tile) {
  for (let i = 0; i < 8; i++) {
    // A tile the strip has not made yet lies further along: swiped toward it.
    const box = await tile.boundingBox({ timeout: 2000 }).catch(() => null);
    const width = page.viewportSize().width;
    if (box && box.x >= 0 && box.x + box.width <= width) return;
    const y = box ? box.y + box.height / 2 : 110;
    const [from, to] = box && box.x < 0 ? [width * 0.2, width * 0.8] : [width * 0.8, width * 0.2];
    await swipe(page, from, to, y);
    await page.waitForTimeout(800);
  }
}

// A quick stroke along the line at `y`, from x `from` to x `to`, in eight moves.
export async function swipe(page, from, to, y) {
  await page.mouse.move(from, y);
  await page.mouse.down();
  for (let k = 1; k <= 8; k++) await page.mouse.move(from + ((to - from) * k) / 8, y);
  await page.mouse.up();
}

// What a failed check reports of the page: whether it still had its socket, how many
// views it mirrored and whether it still held a touch.
export function pageState(page) {
  return page
    .evaluate(() => ({
      offline: document.body.classList.contains('offline'),
      nodes: document.body.dataset.nodes,
      touching: document.getElementById('screen')?.dataset.touching,
    }))
    .catch(() => null);
}

// Where the texts on screen stand now: a key that changes while the sheet under the
// pointer scrolls or its rows move (texts only: a turning spinner never holds still).
// With `at`, only the window's topmost layer under that point counts: a card on a wide
// page floats over the dimmed screens beneath, whose texts come first on the page and
// would otherwise fill the key while the card scrolls.
function layoutKey(page, at) {
  return page
    .evaluate((at) => {
      const shown = (root) => [...root.querySelectorAll('*')]
        .filter((e) => e.children.length === 0 && e.textContent.trim())
        .map((e) => e.getBoundingClientRect())
        .filter((r) => r.height > 0 && r.bottom > 0 && r.top < innerHeight);
      let root = document.getElementById('screen') || document.body;
      if (at) {
        const layers = [...root.querySelectorAll('[data-cls="PLMUIWindow"] > *')].reverse();
        root = layers.find((l) => {
          const r = l.getBoundingClientRect();
          return at.x >= r.left && at.x < r.right && at.y >= r.top && at.y < r.bottom && shown(l).length;
        }) || root;
      }
      return shown(root).slice(0, 80).map((r) => `${Math.round(r.left)},${Math.round(r.top)}`).join(' ');
    }, at || null)
    .catch(() => '');
}

// Waits until the layout differs from `before` (when given) and then holds still over
// two looks; false when it never left `before` within `timeout` ms.
export async function settled(page, before, timeout = 8000, at = undefined) {
  const deadline = Date.now() + timeout;
  let last = await layoutKey(page, at);
  if (before !== undefined) {
    while (last === before) {
      if (Date.now() > deadline) return false;
      await page.waitForTimeout(100);
      last = await layoutKey(page, at);
    }
  }
  for (let still = 0, looks = 0; still < 2 && looks < 20; looks++) {
    await page.waitForTimeout(200);
    const now = await layoutKey(page, at);
    still = now === last ? still + 1 : 0;
    last = now;
  }
  return true;
}

// Scrolls the sheet under the pointer, a wheel step at a time and each waited for, until
// `locator` stands inside the page clear of the title bar (`top`) and the bottom edge.
// Rows not made yet lie further down: the walk goes down first, and up once the sheet's
// end holds still, so a row passed by is found on the way back.
export async function scrollUntilShown(page, locator, { top = 110, bottom = 40, steps = 160 } = {}) {
  const { width, height } = page.viewportSize();
  const where = async () =>
    (await locator.isVisible()) ? await locator.boundingBox({ timeout: 1000 }).catch(() => null) : null;
  const at = { x: width / 2, y: height / 2 };
  let direction = 1;
  // A step whose move never showed may still come (a loaded application applies it
  // late) and would carry the target on after it was found, under the tap meant for it.
  let late = false;
  for (let i = 0; i < steps; i++) {
    const box = await where();
    if (box && box.y > top && box.y + box.height < height - bottom) {
      if (!late || !(await settled(page, await layoutKey(page, at), 10000, at))) return;
      late = false;
      continue;
    }
    const dy = box ? (box.y <= top ? -150 : 150) : 150 * direction;
    const before = await layoutKey(page, at);
    await page.mouse.move(at.x, at.y);
    await page.mouse.wheel(0, dy);
    if (!(await settled(page, before, 8000, at))) {
      late = true;
      if (!box) direction = -direction;
    }
  }
  throw new Error(`scrolled ${steps} steps without showing ${locator}`);
}

// A shell command's output, trimmed; what it printed (or "failed") when it exits non-zero
// (curl prints 000 and exits non-zero for a refused connection).
export function run(command) {
  try {
    return execSync(command, { encoding: 'utf8' }).trim();
  } catch (e) {
    return String(e.stdout || '').trim() || 'failed';
  }
}

// The engine takes a changed configuration after its reload round: `command` is run again,
// a second apart, until it prints `wanted` (or what `wanted` accepts, when a function);
// what it printed last.
export async function curlUntil(page, command, wanted) {
  const fits = typeof wanted === 'function' ? wanted : (got) => got === wanted;
  let got = '';
  for (let i = 0; i < 30; i++) {
    got = run(command);
    if (fits(got)) return got;
    await page.waitForTimeout(1000);
  }
  return got;
}

// CPU seconds (user and system) of this process's descendants, the browser's processes:
// in all, and by kind, so a reading says whose it is.
export function browserCpuSeconds() {
  const parent = new Map();
  const ticks = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(name), Number(fields[1]));
      ticks.set(Number(name), Number(fields[11]) + Number(fields[12]));
    } catch {}
  }
  let total = 0;
  const byKind = {};
  for (const [pid, t] of ticks) {
    for (let p = parent.get(pid); p; p = parent.get(p)) {
      if (p === process.pid) {
        total += t;
        const kind = processKind(pid);
        byKind[kind] = (byKind[kind] || 0) + t / 100;
        break;
      }
    }
  }
  return { total: total / 100, byKind };
}

// What a browser process does: the browser itself, the page's renderer, the renderer of
// chromium's own interface (its address bar's list, started with every window, whatever
// page it shows), or a service (network, storage...).
function processKind(pid) {
  let line = '';
  try {
    line = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
  } catch {}
  const type = /--type=([a-z-]+)/.exec(line)?.[1];
  if (!type) return 'browser';
  if (type === 'renderer') return line.includes('--top-chrome-webui') ? 'interface renderer' : 'page renderer';
  return /--utility-sub-type=(\w+)/.exec(line)?.[1] || type;
}

// The page at rest: what its processes use over `seconds`, once the application has sent
// nothing for two seconds (at most eight are waited for) and two more have passed.
// `frames()` counts the application's messages to the page. Answers the CPU in percent
// of a core, whose it was, the messages, the layouts and style recalculations chromium
// made meanwhile and the animations running at the end.
export async function idleReading(page, frames, seconds = 10) {
  for (let calm = 0, last = frames(), from = Date.now(); calm < 4 && Date.now() - from < 8000;) {
    await page.waitForTimeout(500);
    calm = frames() === last ? calm + 1 : 0;
    last = frames();
  }
  await page.waitForTimeout(2000);
  const session = await page.context().newCDPSession(page);
  await session.send('Performance.enable');
  const metrics = async () =>
    Object.fromEntries((await session.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const framesBefore = frames();
  const metricsBefore = await metrics();
  const cpuBefore = browserCpuSeconds();
  const from = Date.now();
  await page.waitForTimeout(seconds * 1000);
  const cpuAfter = browserCpuSeconds();
  const metricsAfter = await metrics();
  const elapsed = (Date.now() - from) / 1000;
  await session.detach().catch(() => {});
  const percent = (s) => (s / elapsed) * 100;
  return {
    cpuPercent: percent(cpuAfter.total - cpuBefore.total),
    // Whose it was: a renderer of chromium collects its garbage on a timer of about
    // thirty seconds, in whichever reading falls then.
    byProcess: Object.fromEntries(Object.entries(cpuAfter.byKind)
      .map(([kind, s]) => [kind, percent(s - (cpuBefore.byKind[kind] || 0))])
      .filter(([, p]) => p > 0)),
    frames: frames() - framesBefore,
    layouts: metricsAfter.LayoutCount - metricsBefore.LayoutCount,
    styles: metricsAfter.RecalcStyleCount - metricsBefore.RecalcStyleCount,
    // What runs meanwhile: the animations the browser draws at every refresh, and the
    // turns it draws in steps; each as the animated view and the control it belongs to.
    ...(await page.evaluate(() => {
      const named = (target) => {
        const owner = target?.parentElement?.closest('[data-cls]');
        return `${target?.dataset?.cls || target?.className || '?'} in ${owner?.dataset?.cls || '?'}`;
      };
      return {
        animations: document.getAnimations().filter((a) => a.playState === 'running')
          .map((a) => `${named(a.effect?.target)} ${a.animationName || ''}`.trim()),
        turns: [...document.querySelectorAll('[data-turning]')].map(named),
      };
    })),
  };
}
