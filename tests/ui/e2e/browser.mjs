// Debian's chromium as the page checks start it: headless, quiet, at a phone's size,
// with every request that leaves pellumo's origin refused and noted in `outside`.
import { pathToFileURL } from 'node:url';

export async function openPage(modules, address, outside) {
  const { chromium } = await import(pathToFileURL(`${modules}/playwright-core/index.mjs`).href);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const origin = new URL(address).origin;
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 2,
    colorScheme: 'light' });
  const page = await context.newPage();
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

// Taps the middle of `target` once it stands still and waits for `arrived` to show.
// A tap that lands while the screen is still moving can be ignored, as on the phone, so
// it is made again where the target now is; never while something is on its way
// (`onItsWay`, by default: the target went away), since a second tap would land on the
// screen that comes. On a loaded machine a tap can take seconds to reach the
// application: the waits are long.
export async function tapUntil(page, target, arrived, { onItsWay, wait = 15000, tries = 3 } = {}) {
  const coming = onItsWay ?? (async () => !(await target.isVisible()));
  for (let attempt = 1; ; attempt++) {
    const box = await settledBox(page, target, attempt === 1 ? 30000 : 5000);
    if (!box) {
      if (attempt === 1) throw new Error(`nothing to tap: ${target} is not shown or never stands still`);
      break;
    }
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    try {
      await arrived.waitFor({ timeout: wait });
      return;
    } catch (e) {
      if (attempt === tries) throw e;
    }
    if (await coming()) break;
  }
  await arrived.waitFor({ timeout: 30000 });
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
