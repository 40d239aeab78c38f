// Drives pellumo's page in Debian's chromium through the task screens: the engine
// switched on, the menu's Scripts tile, a new cron task whose script is written in
// the script editor and run there with its log followed (its console.log lines must
// appear while it runs), saved, switched off from the list, and a task added from a
// gallery served on loopback.
// Usage: node tasks_check.mjs <node_modules> <page address> <screenshot folder> <gallery address>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { mkdirSync } from 'node:fs';
import { openPage, tapUntil } from './browser.mjs';

const [modules, address, shots, galleryAddress] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const step = (name) => findings.steps.push(name);
const SCRIPT = 'console.log("first line from the task");\n' +
  'setTimeout(() => { console.log("second line, two seconds later"); $done(); }, 2000);';

const { browser, page } = await openPage(modules, address, findings.outside);
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  const labelled = (name) => page.locator(`[aria-label="${name}"]:visible`).last();
  const shot = (name) => page.screenshot({ path: `${shots}/${name}.png` });

  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  const toggle = page.getByRole('switch', { name: 'Traffic engine' });
  await tapUntil(page, exact('Continue'), toggle);
  await toggle.click();
  await exact('Running').waitFor({ timeout: 60000 });
  step('engine running');

  // The circle button opens the menu; its Scripts tile opens the task list.
  const circle = page.locator('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]').first();
  await tapUntil(page, circle, exact('Scripts'));
  await tapUntil(page, exact('Scripts'), labelled('Add a task'));
  await page.waitForTimeout(600);
  await shot('tasks-list');
  step('task list shown');

  // A schedule, then the script editor with the sample script.
  await tapUntil(page, labelled('Add a task'), exact('New Task'));
  await page.waitForTimeout(400);
  await shot('tasks-add');
  await tapUntil(page, exact('Next'), labelled('Run the script'));
  await page.waitForTimeout(800);
  await shot('script-editor-sample');
  step('script editor shown');
  const editor = page.locator('[data-cls="PLMEditorView"] pre').last();
  await editor.click();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(SCRIPT);
  await page.waitForTimeout(2600);
  findings.coloured = await page.evaluate(() => {
    const pre = [...document.querySelectorAll('[data-cls="PLMEditorView"] pre')].pop();
    return new Set([...pre.querySelectorAll('span')].map((s) => getComputedStyle(s).color)).size;
  });
  await shot('script-editor');

  // Run: the log sheet follows the file the engine writes.
  await labelled('Run the script').click();
  const started = Date.now();
  await exact('first line from the task').waitFor({ timeout: 30000 }).catch(async () => {
    await page.getByText('first line from the task').first().waitFor({ timeout: 5000 });
  });
  findings.firstLineAfterMs = Date.now() - started;
  findings.secondLineShownEarly = await page.getByText('second line, two seconds later').count();
  await shot('task-log-first');
  await page.getByText('second line, two seconds later').first().waitFor({ timeout: 20000 });
  findings.secondLineAfterMs = Date.now() - started;
  await shot('task-log');
  step('log followed');
  await labelled('Close').click();
  await labelled('Save').waitFor({ timeout: 10000 });
  await page.waitForTimeout(500);
  await labelled('Save').click();
  await exact('0 8 * * *').waitFor({ timeout: 20000 });
  await page.waitForTimeout(800);
  await shot('tasks-list-added');
  step('task saved');

  // Off from the list: the task's picture.
  await labelled('Switch the task on or off').click();
  await exact('The task is off.').waitFor({ timeout: 20000 });
  await shot('tasks-switched-off');
  await exact('OK').click();
  step('task switched off');

  // The gallery on loopback; one of its tasks added.
  await tapUntil(page, labelled('Task gallery'), labelled('Add a gallery'));
  await labelled('Add a gallery').click();
  await exact('Add a Gallery').waitFor({ timeout: 10000 });
  await page.keyboard.insertText(galleryAddress);
  await exact('OK').click();
  await exact('Local samples').waitFor({ timeout: 30000 });
  await page.waitForTimeout(600);
  await shot('gallery');
  await tapUntil(page, exact('Evening digest'), exact('Add the Task'));
  await exact('Add the Task').click();
  await page.waitForTimeout(1500);
  await shot('gallery-added');
  step('gallery task added');

  await page.setViewportSize({ width: 1280, height: 800 });
  await page.waitForTimeout(800);
  await shot('gallery-wide');
  step('wide gallery');
} catch (e) {
  findings.error = String(e && e.stack ? e.stack : e);
  await page.screenshot({ path: `${shots}/tasks-failure.png` }).catch(() => {});
}
await browser.close();
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
