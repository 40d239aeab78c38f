// Drives pellumo's page in Debian's chromium through the task screens: while the engine
// is stopped, a script run inside the application from the script editor's tip (the log
// sheet shows its line); then the engine switched on, the menu's Scripts tile, a new
// cron task whose script is written in
// the script editor and run there with its log followed (its console.log lines must
// appear while it runs), saved, switched off from the list, and a task added from a
// gallery served on loopback.
// Usage: node tasks_check.mjs <node_modules> <page address> <screenshot folder> <gallery address>
//        <gate address> <gate file>
//   The script logs its second line only once its gate opens, which this check does
//   (by making <gate file>) after the log sheet showed the first: the lines were followed
//   while the script ran, whatever the machine's load.
// Prints one JSON object of findings; exits non-zero on a failed step.
import { mkdirSync, writeFileSync } from 'node:fs';
import { openPage, pressUntil, screenshots, scrollUntilShown, settled, still, tapUntil, typeInto } from './browser.mjs';

// Replaces an editor's whole text once the page stands still, and waits until the
// application holds it (the text it last sent back holds `marker`): keys it refused while
// a screen still moved leave it with the old text, which a run would then run. Typed
// again while it does not; the same text typed twice is the same text.
async function replaceCode(page, editor, text, marker) {
  const held = () => editor.evaluate((pre, m) => (pre.acked ?? '').includes(m), marker).catch(() => false);
  for (let attempt = 1; ; attempt++) {
    await still(page);
    await editor.click();
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Delete');
    await page.keyboard.type(text);
    for (const deadline = Date.now() + 20000; Date.now() < deadline && !(await held());) await page.waitForTimeout(100);
    if (await held()) return;
    if (attempt >= 4) {
      throw new Error(`the editor never held the typed text: ${await editor.evaluate((pre) => pre.acked).catch(() => '')}`);
    }
  }
}

const [modules, address, shots, galleryAddress, gateAddress, gateFile] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
// Each step on stderr with the wall clock, to be read beside the application's log.
const note = (text) => process.stderr.write(`[tasks_check ${new Date().toISOString().slice(11, 23)}] ${text}\n`);
const step = (name) => {
  note(name);
  findings.steps.push(name);
};
const FIRST = 'first line from the task';
const SECOND = 'second line, once the gate opened';
const IN_APP = 'ran inside the application';
// The lines are put together when the script runs, so the script's own text (in the
// editor under the log sheet) never holds them.
const SCRIPT = 'const said = (a, b) => console.log(a + " " + b);\n' +
  'said("first line", "from the task");\n' +
  `const wait = () => $task.fetch({ url: "${gateAddress}" }).then((r) => {\n` +
  '  if (r.body === "open") { said("second line,", "once the gate opened"); $done(); } else wait();\n' +
  '}, () => wait());\n' +
  'wait();';

const { browser, page } = await openPage(modules, address, findings.outside);
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  const labelled = (name) => page.locator(`[aria-label="${name}"]:visible`).last();
  const shot = screenshots(page, shots);
  const button = (name) => page.getByRole('button', { name, exact: true }).last();
  // The log sheet is the second text screen, over the script editor.
  const logSheet = page.locator('[data-cls="PLMTextDisplayView"]:visible').nth(1);

  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  const toggle = page.getByRole('switch', { name: 'Traffic engine' });
  await tapUntil(page, exact('Continue'), toggle);
  await toggle.waitFor({ timeout: 20000 });
  await exact('Stopped').waitFor({ timeout: 20000 });

  // The engine stopped: the editor's run button says so and offers the run inside the
  // application, where the log sheet runs the script itself.
  const circle = page.locator('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]').first();
  await tapUntil(page, circle, exact('Menu'));
  await scrollUntilShown(page, exact('Scripts'));
  await tapUntil(page, exact('Scripts'), labelled('Add a task'));
  await tapUntil(page, labelled('Add a task'), exact('New Task'));
  await tapUntil(page, exact('Next'), labelled('Run the script'));
  const sampleEditor = page.locator('[data-cls="PLMEditorView"] pre').last();
  // Joined when it runs, so the editor's own text never holds the line.
  await replaceCode(page, sampleEditor, 'console.log(["ran", "inside", "the", "application"].join(" "));',
    '"application"].join');
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await pressUntil(page, labelled('Run the script'), button('Run in the app'), { wait: 20000 });
  // Pressed again only while the alert still offers it: a press it took takes it away.
  await pressUntil(page, button('Run in the app'), logSheet, { wait: 30000 });
  const inAppText = logSheet.locator('[data-cls="PLMDelayScrollTextView"]').first();
  const inAppNow = () => inAppText.evaluate((v) => v.querySelector('textarea')?.value ?? v.innerText).catch(() => '');
  for (const deadline = Date.now() + 60000; !(await inAppNow()).includes(IN_APP);) {
    if (Date.now() > deadline) throw new Error(`the log sheet never showed "${IN_APP}": ${await inAppNow()}`);
    await page.waitForTimeout(100);
  }
  findings.inAppLog = (await inAppNow()).split('\n').filter((l) => l.trim());
  await shot('task-log-in-app');
  step('script run in the app');
  await pressUntil(page, labelled('Close'), logSheet, { state: 'hidden' });
  // The editor holds the typed script: closing it asks first, and Discard closes it
  // without saving; the list and the menu go with Escape, each once the screen beneath
  // stood still (Escape is not taken while a screen moves).
  await pressUntil(page, labelled('Close'), button('Discard'));
  await pressUntil(page, button('Discard'), labelled('Run the script'), { state: 'hidden' });
  await still(page);
  await page.keyboard.press('Escape');
  await labelled('Add a task').waitFor({ state: 'hidden', timeout: 30000 });
  await still(page);
  await page.keyboard.press('Escape');
  await exact('Menu').waitFor({ state: 'hidden', timeout: 30000 });
  await still(page);
  // The switch is reached with the keyboard, as a tap may land while the screen settles.
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    if ((await page.evaluate(() => document.activeElement?.dataset?.cls || null)) === 'PLMUISwitch') break;
  }
  await page.keyboard.press('Enter');
  await exact('Running').waitFor({ timeout: 90000 });
  step('engine running');

  // The circle button opens the menu; its Scripts tile opens the task list.
  await tapUntil(page, circle, exact('Menu'));
  // The Tools section lies below the first screenful.
  await scrollUntilShown(page, exact('Scripts'));
  await tapUntil(page, exact('Scripts'), labelled('Add a task'));
  await shot('tasks-list');
  step('task list shown');

  // A schedule, then the script editor with the sample script.
  await tapUntil(page, labelled('Add a task'), exact('New Task'));
  await shot('tasks-add');
  await tapUntil(page, exact('Next'), labelled('Run the script'));
  await shot('script-editor-sample');
  step('script editor shown');
  const editor = page.locator('[data-cls="PLMEditorView"] pre').last();
  await replaceCode(page, editor, SCRIPT, '"from the task"');
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  // The editor highlights again a while after the last change: waited for, not timed.
  const colours = () => {
    const pre = [...document.querySelectorAll('[data-cls="PLMEditorView"] pre')].pop();
    return new Set([...pre.querySelectorAll('*')].filter((e) => e.children.length === 0)
      .map((e) => getComputedStyle(e).color)).size;
  };
  // The limit is generous: under load the application's pass over the text comes late.
  // What the editor then shows is kept for a failed check.
  await page.waitForFunction(`(${colours})() > 1`, null, { timeout: 150000, polling: 200 }).catch(() => {});
  findings.coloured = await page.evaluate(colours);
  if (findings.coloured <= 1) {
    findings.editorText = await editor.innerText().catch(() => '');
    findings.editorFocused = await editor.evaluate((e) => document.activeElement === e).catch(() => null);
  }
  await shot('script-editor');

  // Run: the log sheet follows the file the engine writes.
  // Pressed once: a second run would hold a gate of its own.
  await pressUntil(page, labelled('Run the script'), logSheet, { tries: 1, wait: 30000 });
  // A line counts only inside the log sheet's own text view.
  const logText = logSheet.locator('[data-cls="PLMDelayScrollTextView"]').first();
  const logNow = () => logText.evaluate((v) => v.querySelector('textarea')?.value ?? v.innerText).catch(() => '');
  const waitForLine = async (line) => {
    for (const deadline = Date.now() + 60000; !(await logNow()).includes(line);) {
      if (Date.now() > deadline) throw new Error(`the log sheet never showed "${line}": ${await logNow()}`);
      await page.waitForTimeout(100);
    }
  };
  await waitForLine(FIRST);
  findings.secondLineShownEarly = (await logNow()).includes(SECOND) ? 1 : 0;
  await shot('task-log-first');
  writeFileSync(gateFile, 'open');
  await waitForLine(SECOND);
  findings.logLines = (await logNow()).split('\n').filter((l) => l.includes(FIRST) || l.includes(SECOND));
  await shot('task-log');
  step('log followed');
  await pressUntil(page, labelled('Close'), logSheet, { state: 'hidden' });
  await still(page);
  note('save');
  await pressUntil(page, labelled('Save'), exact('0 8 * * *'), { wait: 20000 });
  await shot('tasks-list-added');
  step('task saved');
  await still(page);

  // Off from the list: the task's picture.
  // Pressed once: a second press would switch it on again. The application may still be
  // busy with the save's reload round: the wait is long.
  note('switch off');
  await pressUntil(page, labelled('Switch the task on or off'), exact('The task is off.'),
    { tries: 1, wait: 90000 });
  await shot('tasks-switched-off');
  await pressUntil(page, button('OK'), exact('The task is off.'), { state: 'hidden' });
  step('task switched off');

  // The gallery on loopback; one of its tasks added.
  await tapUntil(page, labelled('Task gallery'), labelled('Add a gallery'));
  await pressUntil(page, labelled('Add a gallery'), exact('Add a Gallery'));
  // Typed into the alert's own field, and waited for there: keys sent before the page
  // focused it would be lost.
  const field = page.locator('input:visible').last();
  await field.waitFor({ timeout: 20000 });
  await typeInto(page, field, galleryAddress, { enter: false });
  // Pressed again only while the alert stays: a press that reached the application while
  // the alert still came in was dropped; one it took closes the alert.
  await pressUntil(page, button('OK'), exact('Local samples'), { wait: 30000 });
  await exact('Local samples').waitFor({ timeout: 30000 });
  await shot('gallery');
  // A gallery task is a tile whose name wraps over two lines: found by its spoken name.
  await tapUntil(page, labelled('Evening digest'), exact('Add the Task'));
  await pressUntil(page, button('Add the Task'), exact('Add the Task'), { state: 'hidden', wait: 30000 });
  await still(page);
  await shot('gallery-added');
  step('gallery task added');

  // The desktop width builds the screens again (what was open goes): the main screen
  // stands rebuilt once the logo is gone and the Server panel's add button (it has no
  // servers), centred in the panel, reaches past the page's middle; the gallery is then
  // opened anew from the menu.
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.waitForFunction(() => {
    const leaf = (t) => [...document.querySelectorAll('#screen *')]
      .find((e) => e.children.length === 0 && e.getClientRects().length && e.textContent.trim() === t);
    const named = (t) => [...document.querySelectorAll('#screen [aria-label]')]
      .find((e) => e.getAttribute('aria-label') === t && e.getClientRects().length);
    return !leaf('Pellumo') && !leaf('Local samples') &&
      named('Add server')?.getBoundingClientRect().right > innerWidth / 2;
  }, null, { timeout: 90000, polling: 200 });
  await exact('Running').waitFor({ timeout: 90000 });
  await tapUntil(page, circle, exact('Menu'));
  await scrollUntilShown(page, exact('Scripts'));
  await tapUntil(page, exact('Scripts'), labelled('Task gallery'));
  await tapUntil(page, labelled('Task gallery'), labelled('Evening digest'));
  await exact('Local samples').waitFor({ timeout: 30000 });
  await settled(page);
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
