// Drives pellumo's page in Debian's chromium where a newcomer reads where things stand:
// the server panel's Local heading and the rewrite panel's heading with their counts
// beside their titles, the traffic by domain opening on its totals and its first name
// below its bar, and the log panel's search (its prompt answered with Return) opening on
// its first result line below the main screen's top bar. At a phone's width and a
// desktop's, with the browser's default motion.
// Usage: node layout_check.mjs <node_modules> <page address> <screenshot folder> <first domain> <first log match>
// Prints one JSON object of findings (the boxes read, by width); exits non-zero on a
// failed step.
import { mkdirSync } from 'node:fs';
import { escapeUntilGone, openPage, revealInStrip, screenshots, settled, tapUntil } from './browser.mjs';

const [modules, address, shots, firstDomain, firstMatch] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const step = (name) => findings.steps.push(name);

const { browser, page } = await openPage(modules, address, findings.outside);
try {
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  const exact = (t) => page.getByText(t, { exact: true }).first();
  const labelled = (name) => page.locator(`[aria-label="${name}"]:visible`).last();
  const shot = screenshots(page, shots);
  const tile = (t) => page.locator('[data-cls="PLMDataPanelCollectionViewCell"]').filter({ hasText: t }).first();
  const panel = async (t, shown) => {
    await revealInStrip(page, tile(t));
    await tapUntil(page, tile(t), shown);
    await settled(page);
  };
  // A heading's title and the count just after it, read from the header view holding both.
  const heading = async (title) => {
    const header = page.locator('[data-cls="PLMTableViewHeaderView"]:visible').filter({ has: exact(title) }).first();
    return header.evaluate((h, title) => {
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return { x: r.x, y: r.y, right: r.right, bottom: r.bottom };
      };
      const texts = [...h.querySelectorAll('*')].filter((el) => el.children.length === 0 && el.textContent.trim());
      const titleEl = texts.find((el) => el.textContent.trim() === title);
      const countEl = texts.find((el) => /^\d+$/.test(el.textContent.trim()));
      return { title: box(titleEl), count: countEl ? { ...box(countEl), text: countEl.textContent.trim() } : null };
    }, title);
  };
  // The lowest edge of the main screen's top bar as drawn (its blurred band reaches past
  // the strip).
  const topBarBottom = () => page.evaluate(() => Math.max(...[...document.querySelectorAll('[data-cls="PLMBarEffectView"]')]
    .map((el) => el.getBoundingClientRect()).filter((r) => r.top <= 0 && r.height > 0).map((r) => r.bottom)));

  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  await tapUntil(page, exact('Continue'), page.getByRole('switch', { name: 'Traffic engine' }), { wait: 45000 });
  await exact('Stopped').waitFor({ timeout: 20000 });

  for (const [width, height, name] of [[390, 844, 'phone'], [1280, 800, 'desktop']]) {
    const at = (key) => `${key}-${name}`;
    await page.setViewportSize({ width, height });
    await settled(page);

    await panel('Server', exact('Local'));
    findings[at('local')] = await heading('Local');
    await shot(`layout-servers-${name}`);
    await panel('Rewrite', page.locator('[data-cls="PLMTableViewHeaderView"]:visible').filter({ has: exact('Rewrite') }));
    findings[at('rewrites')] = await heading('Rewrite');
    await shot(`layout-rewrites-${name}`);
    step(`counts read ${name}`);

    // The traffic sheet from the tool bar, then its traffic by domain.
    const traffic = page.locator('[data-cls="PLMTrafficContentView"]').first();
    await tapUntil(page, page.locator('[data-cls="PLMToolBar"] [aria-label="traffic"]').first(), traffic);
    await settled(page);
    const domain = page.getByText(new RegExp(`^${firstDomain.replace(/\./g, '\\.')}$`, 'i')).first();
    await tapUntil(page, labelled('Traffic by Domain'), domain);
    await settled(page);
    const sheet = page.locator('[aria-modal="true"]:visible').last();
    findings[at('domains')] = {
      bar: await sheet.locator('[data-cls="PLMTitleBar"]').first().boundingBox(),
      totals: await sheet.getByText(/^download$/i).first().boundingBox(),
      first: await domain.boundingBox(),
    };
    await shot(`layout-domains-${name}`);
    await escapeUntilGone(page, domain);
    await escapeUntilGone(page, traffic);
    step(`traffic by domain read ${name}`);

    // The log panel, scrolled to its end; its search alert, answered with Return in its
    // field.
    await panel('Log', page.getByText('match line 599').first());
    const text = await page.getByText('match line 599').first().boundingBox();
    await page.mouse.move(width / 2, text.y + 200);
    for (let i = 0; i < 10; i++) await page.mouse.wheel(0, 4000);
    await settled(page);
    await tapUntil(page, page.locator('[data-cls="PLMToolBar"] [aria-label="Search"]').first(),
      page.locator('[data-cls="PLMUIAlertView"] input').first());
    await page.keyboard.type('match');
    await page.keyboard.press('Enter');
    await page.locator('[data-cls="PLMUIAlertView"]:visible').first().waitFor({ state: 'hidden', timeout: 20000 });
    await exact(firstMatch).waitFor({ timeout: 20000 });
    await settled(page);
    findings[at('logSearch')] = { header: await topBarBottom(), first: await exact(firstMatch).boundingBox() };
    await shot(`layout-log-search-${name}`);
    step(`log search read ${name}`);
  }
} catch (e) {
  findings.error = String(e);
  await page.screenshot({ path: `${shots}/layout-failure.png` }).catch(() => {});
} finally {
  await browser.close();
}
console.log(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
