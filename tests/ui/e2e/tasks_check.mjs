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
  const shot = (name) => page.screenshot({ path: `${shots}/${name}.png`, timeout: 90000 });
  // A control found by its accessible name and pressed from the keyboard: the application
  // taps it in the middle of where it lays the control out, whatever the page's pointer
  // layer shows. Pressed again (up to `tries` times) while `arrived` does not reach
  // `state`, as a press lands nowhere while the application takes no touches.
  const press = async (control, arrived, { state = 'visible', tries = 3, wait = 10000 } = {}) => {
    for (let attempt = 1; ; attempt++) {
      await control.waitFor({ timeout: 20000 });
      await control.focus();
      await page.keyboard.press('Enter');
      try {
        await arrived.waitFor({ state, timeout: wait });
        return;
      } catch (e) {
        if (attempt >= tries || !(await control.isVisible())) throw e;
      }
    }
  };
  const button = (name) => page.getByRole('button', { name, exact: true }).last();
  // The log sheet is the second text screen, over the script editor.
  const logSheet = page.locator('[data-cls="PLMTextDisplayView"]:visible').nth(1);

  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  const toggle = page.getByRole('switch', { name: 'Traffic engine' });
  await tapUntil(page, exact('Continue'), toggle);
  await toggle.waitFor({ timeout: 20000 });
  await exact('Stopped').waitFor({ timeout: 20000 });
  // The switch is reached with the keyboard, as a tap may land while the screen settles.
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    if ((await page.evaluate(() => document.activeElement?.dataset?.cls || null)) === 'PLMUISwitch') break;
  }
  await page.keyboard.press('Enter');
  await exact('Running').waitFor({ timeout: 90000 });
  step('engine running');

  // The circle button opens the menu; its Scripts tile opens the task list.
  const circle = page.locator('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]').first();
  await tapUntil(page, circle, exact('Menu'));
  // The Tools section lies below the first screenful.
  for (let i = 0; i < 30 && !(await exact('Scripts').isVisible()); i++) {
    await page.mouse.move(195, 500);
    await page.mouse.wheel(0, 300);
    await page.waitForTimeout(200);
  }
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
  await page.waitForTimeout(500);
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.waitForTimeout(2600);
  findings.coloured = await page.evaluate(() => {
    const pre = [...document.querySelectorAll('[data-cls="PLMEditorView"] pre')].pop();
    return new Set([...pre.querySelectorAll('*')].filter((e) => e.children.length === 0)
      .map((e) => getComputedStyle(e).color)).size;
  });
  await shot('script-editor');

  // Run: the log sheet follows the file the engine writes.
  // Pressed once: a second run would spoil the timing of the lines.
  await press(labelled('Run the script'), logSheet, { tries: 1, wait: 30000 });
  const started = Date.now();
  // The log sheet's text (the editor under it holds the script's own words): its lines
  // are looked for inside it as they arrive.
  const shown = (line) => page.evaluate((l) => [...document.querySelectorAll('[data-cls="PLMDelayScrollTextView"]')]
    .some((v) => v.innerText.includes(l)), line);
  while (!(await shown('first line from the task')) && Date.now() - started < 30000) await page.waitForTimeout(50);
  findings.firstLineAfterMs = Date.now() - started;
  findings.secondLineShownEarly = (await shown('second line, two seconds later')) ? 1 : 0;
  await shot('task-log-first');
  await page.getByText('second line, two seconds later').first().waitFor({ timeout: 20000 });
  findings.secondLineAfterMs = Date.now() - started;
  await shot('task-log');
  step('log followed');
  await press(labelled('Close'), logSheet, { state: 'hidden' });
  await page.waitForTimeout(800);
  await press(labelled('Save'), exact('0 8 * * *'), { wait: 20000 });
  await page.waitForTimeout(800);
  await shot('tasks-list-added');
  step('task saved');

  // Off from the list: the task's picture.
  await press(labelled('Switch the task on or off'), exact('The task is off.'));
  await shot('tasks-switched-off');
  await press(button('OK'), exact('The task is off.'), { state: 'hidden' });
  step('task switched off');

  // The gallery on loopback; one of its tasks added.
  await tapUntil(page, labelled('Task gallery'), labelled('Add a gallery'));
  await press(labelled('Add a gallery'), exact('Add a Gallery'));
  await page.keyboard.insertText(galleryAddress);
  await press(button('OK'), exact('Local samples'), { tries: 1, wait: 30000 });
  await exact('Local samples').waitFor({ timeout: 30000 });
  await page.waitForTimeout(600);
  await shot('gallery');
  await tapUntil(page, exact('Evening digest'), exact('Add the Task'));
  await press(button('Add the Task'), exact('Add the Task'), { state: 'hidden', wait: 30000 });
  await page.waitForTimeout(1500);
  await shot('gallery-added');
  step('gallery task added');

  await page.setViewportSize({ width: 1280, height: 800 });
  await page.waitForTimeout(800);
  await shot('gallery-wide');
  step('wide gallery');
} catch (e) {
  findings.error = String(e && e.stack ? e.stack : e);
  findings.labels = await page.evaluate(() => [...document.querySelectorAll('[aria-label]')].map((e) => e.getAttribute('aria-label'))).catch(() => []);
  await page.screenshot({ path: `${shots}/tasks-failure.png` }).catch(() => {});
}
await browser.close();
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
