// Drives pellumo's page in Debian's chromium through the filter screens: the engine
// switched on, the filter panel from the strip, a host-suffix rule sending blocked.test
// to REJECT added in the editor (a curl to it is refused, one to open.test passes), the
// rule switched off from its row's menu (the curl passes again), the rule found with
// the filter browser's search, and the configuration copied as a profile in the file
// picker; screenshots at a phone's and a desktop's width.
// Usage: node filters_check.mjs <node_modules> <page address> <screenshot folder> <curl blocked> <curl open>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { mkdirSync } from 'node:fs';
import { curlUntil, openPage, pageState, run, screenshots, settled, tapUntil, typeInto } from './browser.mjs';

const [modules, address, shots, curlBlocked, curlOpen] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const step = (name) => findings.steps.push(name);

const { browser, page } = await openPage(modules, address, findings.outside);
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  const labelled = (name) => page.locator(`[aria-label="${name}"]:visible`).last();
  const shot = screenshots(page, shots);
  // The editor's and the sheets' right title-bar button.
  const tapTitleBar = async (right) => {
    const at = await page.evaluate((right) => {
      const buttons = [...document.querySelectorAll('[data-cls="PLMUIButton"]')].map((b) => b.getBoundingClientRect())
        .filter((r) => r.width > 0 && r.top < 120 && (right ? r.left > innerWidth / 2 : r.right < innerWidth / 2));
      const r = buttons.sort((a, b) => (right ? b.left - a.left : a.left - b.left))[0];
      return r ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
    }, right);
    if (!at) throw new Error(`no button at the title bar's ${right ? 'right' : 'left'}`);
    await page.mouse.click(at.x, at.y);
  };
  const tapTitleBarRight = () => tapTitleBar(true);
  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  const toggle = page.getByRole('switch', { name: 'Traffic engine' });
  // The first main screen can take most of a minute on a loaded machine.
  await tapUntil(page, exact('Continue'), toggle, { wait: 45000 });
  await exact('Stopped').waitFor({ timeout: 20000 });
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    if ((await page.evaluate(() => document.activeElement?.dataset?.cls || null)) === 'PLMUISwitch') break;
  }
  await page.keyboard.press('Enter');
  await exact('Running').waitFor({ timeout: 90000 });
  findings.blockedBefore = await curlUntil(page, curlBlocked, '200');
  step('engine running');

  // The strip's Filter tile shows the panel: its heading and the local rules' section
  // (the server panel shown first has a "Local" section too).
  await tapUntil(page, exact('Filter'), exact('Rules'));
  await exact('Local').waitFor({ timeout: 20000 });
  await settled(page);
  await shot('filters-panel');
  step('panel shown');

  // The tool bar's add button: a host-suffix rule for blocked.test to REJECT.
  await tapUntil(page, labelled('Add'), exact('Type *'));
  await tapUntil(page, exact('Type *'), exact('HOST-SUFFIX'));
  await tapUntil(page, exact('HOST-SUFFIX'), page.getByPlaceholder('example.com'), { onItsWay: async () => false });
  await typeInto(page, page.getByPlaceholder('example.com'), 'blocked.test');
  // The policy sheet offers the built-in policies; the pick closes it.
  await tapUntil(page, exact('Policy *'), exact('DIRECT'));
  await tapUntil(page, exact('REJECT'), exact('Save into'), { onItsWay: async () => false });
  await exact('DIRECT').waitFor({ state: 'hidden', timeout: 20000 });
  await settled(page);
  await shot('filters-editor');
  await tapTitleBarRight();
  await exact('host-suffix, blocked.test, reject').waitFor({ timeout: 30000 });
  await shot('filters-added');
  // The alert closes onto the filter panel, still the one shown.
  await tapUntil(page, page.getByText('Done', { exact: true }).last(), exact('Rules'),
    { onItsWay: async () => !(await exact('host-suffix, blocked.test, reject').isVisible()) });
  step('rule added');
  findings.blockedWithRule = await curlUntil(page, curlBlocked, '000');
  findings.openWithRule = run(curlOpen);
  if (findings.blockedWithRule === '000' && findings.openWithRule === '200') step('rule refuses');

  // The section unfolds on a tap; the rule's long press offers its switch.
  await tapUntil(page, exact('Local'), exact('blocked.test'));
  await settled(page);
  await shot('filters-unfolded');
  const row = exact('blocked.test');
  const box = await row.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await exact('Switch off').waitFor({ timeout: 20000 });
  await page.mouse.up();
  await settled(page);
  await shot('filters-row-menu');
  await tapUntil(page, exact('Switch off'), exact('blocked.test'), { onItsWay: async () => false });
  await exact('Switch off').waitFor({ state: 'hidden', timeout: 20000 });
  findings.blockedSwitchedOff = await curlUntil(page, curlBlocked, '200');
  if (findings.blockedSwitchedOff === '200') step('rule switched off');
  await shot('filters-switched-off');

  // The browser from the tool bar's search: the search key narrows the list.
  await tapUntil(page, labelled('Search'), exact('Rules'));
  // The field opens from its round button, which is tapped as a person does.
  const field = page.locator('input:visible').last();
  await typeInto(page, field, 'blocked', { tapTarget: page.locator('[data-cls="PLMSearchBar"]:visible').last() });
  await exact('blocked.test').waitFor({ timeout: 20000 });
  await settled(page);
  await shot('filters-browser');
  step('rule found');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.activeElement?.tagName !== 'INPUT', null, { timeout: 20000, polling: 100 });
  await tapTitleBar(false);
  await exact('Local').waitFor({ timeout: 20000 });

  // The menu's profile menu browses the Profiles folder; the copy button writes a profile.
  const circle = page.locator('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]').first();
  await tapUntil(page, circle, exact('Menu'));
  await tapUntil(page, labelled('Profile'), exact('Profiles folder'));
  await tapUntil(page, exact('Profiles folder'), exact('Local Profiles'));
  await tapUntil(page, labelled('Duplicate'), page.locator('input:visible').last(), { onItsWay: async () => false });
  await typeInto(page, page.locator('input:visible').last(), 'page-copy', { enter: false });
  await tapUntil(page, exact('OK'), exact('page-copy.conf'));
  await settled(page);
  await shot('filters-file-picker');
  step('profile copied');

  // The reloaded page builds its screens under the fading launch logo: the shot waits
  // for the logo gone, the strip's five tiles inside the page and the rule's row shown.
  const standing = (names) => page.waitForFunction((names) => {
    const leaf = (t) => [...document.querySelectorAll('#screen *')]
      .find((e) => e.children.length === 0 && e.getClientRects().length && e.textContent.trim() === t);
    const log = leaf('Log')?.getBoundingClientRect();
    return !leaf('Pellumo') && log && log.right < innerWidth && names.every((n) => leaf(n));
  }, names, { timeout: 90000, polling: 200 });
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.reload();
  await standing(['Filter']);
  await tapUntil(page, exact('Filter'), exact('Rules'));
  await standing(['Rules', 'blocked.test']);
  await settled(page);
  await shot('filters-desktop');
  step('desktop width');
} catch (e) {
  findings.error = String(e);
  await page.screenshot({ path: `${shots}/filters-failure.png` }).catch(() => {});
  findings.pageState = await pageState(page);
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
