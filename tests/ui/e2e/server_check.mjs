// Drives the server panel in Debian's chromium: the welcome, the panel listing the
// configuration's servers, a server chosen by a tap, a latency test started by a tap on
// the group header's icon side (every row then shows its result), the quick editor
// opened from the header and a new server added with it; screenshots at a phone's and
// a desktop's width.
// Usage: node server_check.mjs <node_modules> <page address> <screenshot folder>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { mkdirSync } from 'node:fs';
import { openPage, pageState, tapUntil } from './browser.mjs';

const [modules, address, shots] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const step = (name) => findings.steps.push(name);

const { browser, page } = await openPage(modules, address, findings.outside);
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  await tapUntil(page, exact('Continue'), exact('ss-two'));
  await page.waitForTimeout(600);
  await page.screenshot({ path: `${shots}/servers-panel.png` });
  step('servers listed');

  // A tap on the second server chooses it (the hub's choice is checked headless).
  await tapUntil(page, exact('ss-two'), exact('ss-two'), { onItsWay: async () => false, tries: 1 });
  await page.waitForTimeout(800);
  step('server chosen');

  // The icon side of the group's header tests every server of the group; the rows show
  // a result each (times, or the failure mark of a server nobody answers for).
  await tapUntil(page, exact('Local'), page.getByText(/ms$|✕/).first(), { onItsWay: async () => false });
  await page.waitForFunction(() => [...document.querySelectorAll('.t')]
    .filter((e) => /(ms|✕)$/.test(e.textContent.trim()) && e.getClientRects().length).length >= 2,
  null, { timeout: 60000, polling: 100 });
  await page.screenshot({ path: `${shots}/servers-latency.png` });
  step('latencies shown');

  // The quick editor from the header: four fields and a method, then Done.
  await tapUntil(page, exact('Add server'), page.getByPlaceholder('Host name or IP address.'),
    { onItsWay: async () => page.getByText('Shadowsocks server', { exact: true }).isVisible() });
  await page.screenshot({ path: `${shots}/servers-editor.png` });
  // One field at a time: focus it, type, end editing with Return, so the application
  // has taken each value before the next field takes the focus.
  const type = async (placeholder, text) => {
    const field = page.getByPlaceholder(placeholder);
    await field.click();
    await page.waitForTimeout(300);
    await field.fill(text);
    await page.waitForTimeout(300);
    await field.press('Enter');
    await page.waitForTimeout(300);
  };
  await type('Host name or IP address.', '192.0.2.77');
  await type('1~65535.', '8443');
  await type("The server's password.", 'page-pw');
  await type('A name of your own (optional).', 'ss-page');
  await tapUntil(page, exact('Choose a cipher.'), exact('aes-256-gcm'));
  await tapUntil(page, exact('aes-256-gcm'), exact('aes-256-gcm'), { onItsWay: async () => false, tries: 1 })
    .catch(() => {});
  await page.waitForTimeout(800);
  await page.screenshot({ path: `${shots}/servers-editor-filled.png` });
  // Done: the round button at the title bar's right end.
  const save = await page.evaluate(() => {
    const buttons = [...document.querySelectorAll('[data-cls="PLMUIButton"]')].map((b) => b.getBoundingClientRect())
      .filter((r) => r.width > 0 && r.top < 120 && r.left > innerWidth / 2);
    const r = buttons.sort((a, b) => b.left - a.left)[0];
    return r ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
  });
  if (!save) throw new Error('no Done button on the editor');
  await page.mouse.click(save.x, save.y);
  await page.getByText(/^shadowsocks=192\.0\.2\.77:8443/).first().waitFor({ timeout: 30000 });
  await page.screenshot({ path: `${shots}/servers-added.png` });
  step('server added');
  // The alert's button (its title reads the same).
  const line = page.getByText(/^shadowsocks=192\.0\.2\.77:8443/).first();
  await tapUntil(page, page.getByText('Done', { exact: true }).last(), exact('ss-page'),
    { onItsWay: async () => !(await line.isVisible()) });
  await line.waitFor({ state: 'hidden', timeout: 20000 });
  step('new server listed');

  // The page lays the screens out for its size when it loads.
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.reload();
  await exact('ss-page').waitFor({ timeout: 30000 });
  await page.waitForTimeout(1000);
  await page.screenshot({ path: `${shots}/servers-desktop.png` });
  step('desktop width');
} catch (e) {
  findings.error = String(e);
  await page.screenshot({ path: `${shots}/servers-failure.png` }).catch(() => {});
  findings.pageState = await pageState(page);
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
