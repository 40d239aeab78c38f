// Drives the rewrite screens in Debian's chromium against the engine in a namespace:
// the engine switched on; the Rewrite tile of the panel strip, then a tap on the local
// section's header, shows the local rules; the
// heading's Add opens the rewrite editor, where the reject action is picked and a URL
// pattern of the inspected origin typed; Done writes the rule (the success alert shows
// its line, the panel lists it first, a curl to the URL is refused); the rule's long
// press switches it off (the curl passes again); the menu's Host names list takes a new
// name; the menu's HTTP backend list takes a backend whose script answers once the
// backend is switched on and, after the tip that says so, the engine restarted;
// screenshots at a phone's and a desktop's width.
// Usage: node rewrites_check.mjs <node_modules> <page address> <screenshot folder> <curl rule> <curl backend>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { mkdirSync } from 'node:fs';
import {
  actUntil, curlUntil, openPage, pageState, screenshots, scrollUntilShown, settled, tapUntil, typeInto,
} from './browser.mjs';

const [modules, address, shots, curlRule, curlBackend] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const step = (name) => findings.steps.push(name);

const { browser, page } = await openPage(modules, address, findings.outside);
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  const labelled = (name) => page.locator(`[aria-label="${name}"]:visible`).last();
  const shot = screenshots(page, shots);
  const strip = page.locator('[data-cls="PLMDataPanel"]');
  const existing = exact('^https://a\\.example/ url reject');
  const added = exact('^https://local\\.test/json url reject');
  // Taps `target` until `gone` (a sheet or alert the tap closes) is no longer shown.
  const tapUntilGone = (target, gone) => tapUntil(page, target, gone, { state: 'hidden',
    onItsWay: async () => !(await gone.isVisible()) });

  const button = (name) => page.getByRole('button', { name, exact: true }).last();
  const circle = page.locator('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]').first();
  // Escape closes the top sheet; one pressed while a sheet or alert still slides is
  // ignored, so it is pressed again while `gone` stays.
  const closeSheet = async (gone) => {
    await settled(page);
    await actUntil(() => page.keyboard.press('Escape'), gone, { state: 'hidden', wait: 20000, tries: 4 });
    await settled(page);
  };
  // The engine switch, reached from the keyboard.
  const toggleEngine = async (wanted) => {
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      if ((await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))) === 'Traffic engine') break;
    }
    await page.keyboard.press('Enter');
    await exact(wanted).waitFor({ timeout: 90000 });
  };
  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  // The first main screen can take most of a minute on a loaded machine.
  await tapUntil(page, exact('Continue'), strip.first(), { wait: 45000 });
  await exact('Stopped').waitFor({ timeout: 20000 });
  await toggleEngine('Running');
  findings.ruleBefore = await curlUntil(page, curlRule, '200');
  step('engine running');
  // The sections start folded: a tap on the local section's header shows its rules.
  await tapUntil(page, strip.getByText('Rewrite', { exact: true }).first(), exact('Local'));
  await tapUntil(page, exact('Local'), existing);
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
  await typeInto(page, url, '^https://local\\.test/json');
  await shot('rewrites-editor');
  step('rule typed');

  // Done writes the rule: the success alert shows its line. A Done that came before the
  // application took the typed text gets the refusal instead, which is closed and Done
  // tapped again.
  for (let attempt = 0; ; attempt++) {
    await tapUntil(page, labelled('Save'), added.or(exact('Error')), { onItsWay: async () => false });
    if (await added.isVisible()) break;
    if (attempt === 2) throw new Error('the editor refused the rule');
    const refusal = page.locator('[data-cls="PLMUIAlertView"]:visible').first();
    await tapUntilGone(refusal.getByText('Done', { exact: true }).last(), refusal);
  }
  // The new row can show before the alert that tells its line: the alert is waited for.
  // Only a shown alert counts: the action sheet's view may stay in the page, hidden.
  const alert = page.locator('[data-cls="PLMUIAlertView"]:visible').first();
  await alert.waitFor({ timeout: 30000 });
  await shot('rewrites-added');
  step('rule added');
  // The alert's button closes it; the panel, still shown, lists the new rule first.
  await tapUntilGone(alert.getByText('Done', { exact: true }).last(), alert);
  // Rows stand in the page in the order of their making, not of the list: the list's
  // order is where they are drawn. A rule's line wraps over as many lines as it needs:
  // the label as a whole holds it.
  await page.waitForFunction(() => {
    const shown = [...document.querySelectorAll('#screen .t')].filter((e) => e.getClientRects().length);
    const top = (t) => shown.find((e) => e.textContent.trim() === t)?.getBoundingClientRect().top;
    const a = top('^https://a\\.example/ url reject'), b = top('^https://local\\.test/json url reject');
    const alerts = [...document.querySelectorAll('[data-cls="PLMUIAlertView"]')].filter((e) => e.getClientRects().length);
    return a !== undefined && b !== undefined && b < a && !alerts.length;
  }, null, { timeout: 30000, polling: 200 });
  await shot('rewrites-listed');
  step('new rule listed');
  findings.ruleWithRule = await curlUntil(page, curlRule, (got) => got !== '200');
  if (findings.ruleWithRule !== '200') step('rule rejects');

  // The rule's long press offers its switch; switched off, the URL passes again.
  const box = await added.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await exact('Switch off').waitFor({ timeout: 20000 });
  await page.mouse.up();
  await settled(page);
  await shot('rewrites-row-menu');
  await tapUntil(page, exact('Switch off'), added, { onItsWay: async () => false });
  await exact('Switch off').waitFor({ state: 'hidden', timeout: 20000 });
  findings.ruleSwitchedOff = await curlUntil(page, curlRule, '200');
  if (findings.ruleSwitchedOff === '200') step('rule switched off');

  // The menu's Host names list: its add button asks for one name.
  await tapUntil(page, circle, exact('Menu'));
  await settled(page);
  const hostNames = exact('Host names');
  await scrollUntilShown(page, hostNames);
  await tapUntil(page, hostNames, button('Add host name'));
  await exact('local.test').waitFor({ timeout: 20000 });
  // The application ignores touches and keys while a sheet slides in, so a press right
  // after the list showed can come to nothing: tapped until what it opens shows.
  const name = page.getByPlaceholder('api.example.com');
  await tapUntil(page, button('Add host name'), name);
  await typeInto(page, name, 'other.test', { enter: false });
  await tapUntil(page, exact('OK'), exact('other.test'));
  await settled(page);
  await shot('rewrites-host-names');
  step('host name added');
  await closeSheet(button('Add host name'));

  // The menu's HTTP backend list: a backend added in its editor, then the switch, whose
  // tip says a restart applies it.
  // The tile's text wraps over two lines; its spoken name is whole.
  const backends = page.locator('[aria-label="HTTP backend"]:visible').first();
  await scrollUntilShown(page, backends);
  await tapUntil(page, backends, button('Add a backend'));
  await tapUntil(page, button('Add a backend'), page.getByPlaceholder('Tag'));
  await typeInto(page, page.getByPlaceholder('Tag'), 'API');
  await typeInto(page, page.getByPlaceholder('^/path'), '^/api');
  await typeInto(page, page.getByPlaceholder('handler.js'), 'handler.js');
  await settled(page);
  await shot('rewrites-backend-editor');
  // The success alert's line wraps over two rows of text.
  const line = page.getByText(/handler\.js, tag=API, path=\^\/api/).first();
  await tapUntil(page, button('Save'), line);
  await tapUntil(page, page.getByText('Done', { exact: true }).last(), exact('API'),
    { onItsWay: async () => !(await line.isVisible()) });
  step('backend added');
  // The bar's switch (its spoken name) opens a sheet whose one action (its text) switches.
  const switchItem = page.getByText('Switch the backend on', { exact: true }).last();
  await settled(page);
  await tapUntil(page, button('Switch the backend on'), switchItem);
  await tapUntil(page, switchItem, exact('Tips'), { onItsWay: async () => false });
  await settled(page);
  await shot('rewrites-backend-tip');
  await tapUntil(page, page.getByText('Done', { exact: true }).last(), button('Switch the backend off'));
  step('backend on');
  await closeSheet(button('Switch the backend off'));
  await closeSheet(exact('Menu'));

  // The restart the tip asks for: the engine off, then on again.
  await toggleEngine('Stopped');
  await toggleEngine('Running');
  step('engine restarted');
  findings.backend = await curlUntil(page, curlBackend, (got) => got.startsWith('from the script'));
  if (findings.backend.startsWith('from the script')) step('backend answers');

  // The desktop width builds the screens again (the Server panel comes first; without
  // servers it is its add button, centred): the screens are rebuilt once the shown
  // panel's heading button, or that add button, reaches past the page's middle, the logo
  // gone.
  const spread = (names) => page.waitForFunction((names) => {
    const leaf = (t) => [...document.querySelectorAll('#screen *')]
      .find((e) => e.children.length === 0 && e.getClientRects().length && e.textContent.trim() === t);
    const named = (t) => [...document.querySelectorAll('#screen [aria-label]')]
      .find((e) => e.getAttribute('aria-label') === t && e.getClientRects().length);
    return !leaf('Pellumo') &&
      names.some((n) => (leaf(n) ?? named(n))?.getBoundingClientRect().right > innerWidth / 2);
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
