// Drives the rewrite panel in Debian's chromium: the Rewrite tile of the panel strip
// shows the local rules; the heading's Add opens the rewrite editor, where an action is
// picked and a URL pattern typed; Done writes the rule, whose line the success alert
// shows and the panel then lists; screenshots at a phone's and a desktop's width.
// Usage: node rewrites_check.mjs <node_modules> <page address> <screenshot folder>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { mkdirSync } from 'node:fs';
import { openPage, pageState, settled, tapUntil } from './browser.mjs';

const [modules, address, shots] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const step = (name) => findings.steps.push(name);

const { browser, page } = await openPage(modules, address, findings.outside);
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  const labelled = (name) => page.locator(`[aria-label="${name}"]:visible`).last();
  const shot = (name) => page.screenshot({ path: `${shots}/${name}.png`, timeout: 90000 });
  const strip = page.locator('[data-cls="PLMDataPanel"]');
  const existing = exact('^https://a\\.example/ url reject');
  const added = exact('^https://b\\.example/ url reject');
  // Taps `target` until `gone` (a sheet or alert the tap closes) is no longer shown.
  const tapUntilGone = async (target, gone) => {
    for (let attempt = 1; ; attempt++) {
      if (!(await gone.isVisible())) return;
      const box = await target.boundingBox().catch(() => null);
      if (box) await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      try {
        await gone.waitFor({ state: 'hidden', timeout: 15000 });
        return;
      } catch (e) {
        if (attempt === 3) throw e;
      }
    }
  };

  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  await tapUntil(page, exact('Continue'), strip.first());
  await tapUntil(page, strip.getByText('Rewrite', { exact: true }).first(), existing);
  await shot('rewrites-panel');
  step('rules listed');

  // The heading's Add opens the editor; its action row offers the twenty actions.
  await tapUntil(page, exact('Add'), exact('Choose a type'));
  await tapUntil(page, exact('Choose a type'), exact('reject-200'));
  // The sheet of twenty actions scrolls inside the screen; "reject" comes first. The
  // sheet closes on the choice and the row shows the action's name.
  await settled(page);
  await shot('rewrites-actions');
  await tapUntilGone(exact('reject'), exact('reject-200'));
  const url = page.getByPlaceholder('^https://example\\.com/path/');
  await url.waitFor({ timeout: 20000 });
  await url.click();
  await url.fill('^https://b\\.example/');
  await url.press('Enter');
  await shot('rewrites-editor');
  step('rule typed');

  // Done writes the rule: the success alert shows its line. A Done that came before the
  // application took the typed text gets the refusal instead, which is closed and Done
  // tapped again.
  for (let attempt = 0; ; attempt++) {
    await tapUntil(page, labelled('Done'), added.or(exact('Error')), { onItsWay: async () => false });
    if (await added.isVisible()) break;
    if (attempt === 2) throw new Error('the editor refused the rule');
    const refusal = page.locator('[data-cls="PLMUIAlertView"]').first();
    await tapUntilGone(refusal.getByText('Done', { exact: true }).last(), refusal);
  }
  await shot('rewrites-added');
  step('rule added');
  // The alert's button closes it; the panel, still shown, lists the new rule first.
  const alert = page.locator('[data-cls="PLMUIAlertView"]').first();
  await tapUntilGone(alert.getByText('Done', { exact: true }).last(), alert);
  // Rows stand in the page in the order of their making, not of the list: the list's
  // order is where they are drawn.
  await page.waitForFunction(() => {
    const shown = [...document.querySelectorAll('#screen *')]
      .filter((e) => e.children.length === 0 && e.getClientRects().length);
    const top = (t) => shown.find((e) => e.textContent.trim() === t)?.getBoundingClientRect().top;
    const a = top('^https://a\\.example/ url reject'), b = top('^https://b\\.example/ url reject');
    return a !== undefined && b !== undefined && b < a && !shown.some((e) => e.textContent.trim() === 'Success');
  }, null, { timeout: 30000, polling: 200 });
  await shot('rewrites-listed');
  step('new rule listed');

  // The desktop width builds the screens again (the Server panel comes first): the
  // screens are rebuilt once the shown panel's heading button stands at the page's right
  // side, the logo gone.
  const spread = (names) => page.waitForFunction((names) => {
    const leaf = (t) => [...document.querySelectorAll('#screen *')]
      .find((e) => e.children.length === 0 && e.getClientRects().length && e.textContent.trim() === t);
    return !leaf('Pellumo') && names.some((n) => leaf(n)?.getBoundingClientRect().right > innerWidth / 2);
  }, names, { timeout: 90000, polling: 200 });
  await page.setViewportSize({ width: 1280, height: 800 });
  await spread(['Add', 'Add server']);
  await tapUntil(page, strip.getByText('Rewrite', { exact: true }).first(), added);
  await spread(['Add']);
  await settled(page);
  await shot('rewrites-desktop');
  step('desktop width');
} catch (e) {
  findings.error = String(e);
  await page.screenshot({ path: `${shots}/rewrites-failure.png` }).catch(() => {});
  findings.pageState = await pageState(page);
  findings.texts = await page
    .evaluate(() => [...document.querySelectorAll('#screen *')]
      .filter((e) => e.children.length === 0 && e.getClientRects().length).map((e) => e.textContent.trim()))
    .catch(() => null);
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
