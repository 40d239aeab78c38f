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
