// Drives pellumo's page in Debian's chromium at a phone's width through controls that
// open screens of other families: the activity panel's second tool-bar button (the
// editor of a new filter), the menu's add-server tile (the server editor), whose bottom
// tabs put the filter, rewrite and server editors in each other's place, then a link
// and a file handed to the running pellumo as a second `pellumo <argument>` would: the
// task list from pellumo:///ui?module=task, the configuration editor's import from a
// .conf file. Last, at a desktop's width (the editor's tip, open as the page grew, comes
// back over the rebuilt main screen), the editors' tabs again. Screenshots of each
// screen are kept.
// Usage: node handoffs_check.mjs <node_modules> <page address> <screenshot folder>
//        <pellumo binary> <home> <configuration file to hand over>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { openPage, pageState, revealInStrip, screenshots, settled, tapUntil } from './browser.mjs';

const [modules, address, shots, pellumo, home, file] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const step = (name) => findings.steps.push(name);

const { browser, page } = await openPage(modules, address, findings.outside);
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  const shot = screenshots(page, shots);
  const screen = (cls) => page.locator(`[data-vc="${cls}"]`).first();
  // Escape closes the top screen; an editor that keeps its changes until asked is closed
  // by its close button.
  const closeTop = async (cls) => {
    await page.keyboard.press('Escape');
    const gone = await screen(cls).waitFor({ state: 'detached', timeout: 3000 }).then(() => true, () => false);
    if (!gone) await tapUntil(page, screen(cls).locator('[aria-label="Close"]').first(), screen(cls), { state: 'detached' });
    await settled(page);
  };
  // What the running pellumo does with an argument a second one hands over.
  const handOver = (argument) =>
    execFileSync(pellumo, [argument], { env: { ...process.env, PELLUMO_HOME: home }, timeout: 90000 }).toString();

  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  await tapUntil(page, exact('Continue'), exact('Stopped'), { wait: 45000 });
  step('main screen');

  // The activity panel's second button, with the default slots, is "add": a new filter.
  const tile = page.locator('[data-cls="PLMDataPanelCollectionViewCell"]').filter({ hasText: 'Activity' }).first();
  await revealInStrip(page, tile);
  await tapUntil(page, tile, page.locator('[data-cls="PLMRequestContentView"]').first());
  const bar = page.locator('[data-cls="PLMToolBar"]').first();
  await tapUntil(page, bar.locator('[aria-label="Add"]').first(), screen('PLMFilterDetailViewController'));
  findings.filterEditor = (await screen('PLMFilterDetailViewController').innerText()).split('\n').slice(0, 6);
  await shot('handoffs-activity-add');
  await closeTop('PLMFilterDetailViewController');
  step('activity add opens the filter editor');

  // The menu's first tile: the editor of a new server.
  const circle = page.locator('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]').first();
  await tapUntil(page, circle, exact('Menu'));
  await tapUntil(page, exact('Add server'), screen('PLMServerDetailViewController'));
  await shot('handoffs-menu-add-server');
  step('menu add server opens the server editor');

  // The editors' bottom tabs: each puts the editor of its kind in this one's place, so
  // one editor stands at a time, and the bar lies on the screen with the current tab
  // marked.
  const editors = { server: 'PLMServerDetailViewController', filter: 'PLMFilterDetailViewController',
    rewrite: 'PLMRewriteDetailViewController' };
  const tabNames = { server: 'New server', filter: 'New filter rule', rewrite: 'New rewrite rule' };
  const switchTo = async (from, to) => {
    const tab = screen(editors[from]).locator(`[aria-label="${tabNames[to]}"]`).first();
    await tapUntil(page, tab, screen(editors[to]));
    await screen(editors[from]).waitFor({ state: 'detached', timeout: 20000 });
    await settled(page);
    const bar = await screen(editors[to]).locator('[data-cls="PLMSwitchBar"]').first().boundingBox();
    const view = page.viewportSize();
    if (!bar || bar.y < view.height / 2 || bar.y + bar.height > view.height)
      throw new Error(`the ${to} editor's tabs are not along the bottom: ${JSON.stringify(bar)}`);
    findings.tabs.push(to);
  };
  findings.tabs = [];
  await switchTo('server', 'filter');
  await shot('handoffs-tabs-filter-editor');
  await switchTo('filter', 'rewrite');
  await shot('handoffs-tabs-rewrite-editor');
  await switchTo('rewrite', 'server');
  await shot('handoffs-tabs-server-editor');
  await closeTop(editors.server);
  await page.keyboard.press('Escape');
  await exact('Menu').waitFor({ state: 'hidden', timeout: 20000 });
  step('the editors\' tabs put one editor in the other\'s place');

  // A link handed over: the task list over the main screen.
  findings.linkHanded = handOver('pellumo:///ui?module=task');
  await screen('PLMTaskListViewController').waitFor({ timeout: 60000 });
  await settled(page);
  await shot('handoffs-link-task-list');
  await closeTop('PLMTaskListViewController');
  step('the task link opens the task list');

  // A configuration file handed over: the editor, holding the file's text to import.
  findings.fileHanded = handOver(file);
  const editor = screen('PLMConfigurationEditViewController');
  await editor.waitFor({ timeout: 60000 });
  await editor.getByText('handed.test', { exact: false }).first().waitFor({ timeout: 20000 });
  await settled(page);
  await shot('handoffs-file-configuration-import');
  step('the configuration file opens the editor with its text');

  // The desktop width: the screens are built again for it (what was open goes).
  await page.setViewportSize({ width: 1280, height: 800 });
  await editor.waitFor({ state: 'detached', timeout: 45000 }).catch(async () => {
    findings.reopenedForTheResize = true;
    await page.goto(address);
  });
  await exact('Stopped').waitFor({ timeout: 90000 });
  // The editor's first-edit tip was open as the page grew: it comes back over the main
  // screen built for the new width, as it stood, and its OK closes it.
  const alert = page.locator('[data-cls="PLMUIAlertView"]').first();
  if (await alert.waitFor({ timeout: 20000 }).then(() => true, () => false)) {
    findings.keptAlert = (await alert.innerText()).split('\n')[0].trim();
    await tapUntil(page, alert.getByText('OK', { exact: true }).first(), alert, { state: 'hidden' });
    await settled(page);
  }
  await tapUntil(page, circle, exact('Menu'));
  // The server panel behind the menu has an "Add server" of its own at this width.
  const menuTile = screen('PLMMenuViewController').getByText('Add server', { exact: true }).first();
  await tapUntil(page, menuTile, screen(editors.server));
  await settled(page);
  await shot('handoffs-tabs-server-editor-desktop');
  await switchTo('server', 'filter');
  await shot('handoffs-tabs-filter-editor-desktop');
  step('the editors\' tabs at a desktop\'s width');
} catch (e) {
  findings.error = String(e.stack || e);
  findings.page = await pageState(page).catch(() => null);
  await page.screenshot({ path: `${shots}/handoffs-failure.png` }).catch(() => {});
} finally {
  await browser.close();
  console.log(JSON.stringify(findings));
  process.exit(findings.error ? 1 : 0);
}
