// Drives the resource screens in Debian's chromium: the engine switched on, the menu's
// filter Resources tile opens the filter resource list, its add button the field input
// sheet, where a filter list of the Profiles folder is added by name (a curl to the name
// it rejects is then refused, another name still passes); the new row is edited to a
// weekly update and shared as a QR code from its swipe actions. Another list replaces the
// local rules, its unknown policy mapped onto the configuration's. The menu's Edit tile
// opens the configuration editor, whose section menu jumps to a section; its Download
// tile fetches a configuration from a local server into the editor. At a desktop's width
// the list is opened again from the menu, and the mapping once more (the choice made
// before comes first; closing it writes nothing). Before all that, the server editor's
// scanner reads a server link from chromium's fake camera (a y4m of its QR code) and adds
// the server. Screenshots at a phone's and a desktop's width.
// Usage: node resources_check.mjs <node_modules> <page address> <screenshot folder> <home>
//        <download URL> <curl rejected> <curl open> <camera y4m>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, watch } from 'node:fs';
import {
  actUntil, curlUntil, openPage, pageState, press, pressUntil, run, screenshots, scrollUntilShown, settled, still,
  tapUntil, typeInto,
} from './browser.mjs';

const [modules, address, shots, home, downloadURL, curlRejected, curlOpen, camera] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const started = Date.now();
const note = (text) => process.stderr.write(`[resources_check ${((Date.now() - started) / 1000).toFixed(1)}s] ${text}\n`);
const step = (name) => {
  note(name);
  findings.steps.push(name);
};
const configuration = `${home}/group/Documents/configuration`;
const conf = () => readFileSync(`${configuration}/default.conf`, 'utf8');
// Waits until the configuration passes `test`: looked at whenever its folder changes
// (the application writes the file anew and moves it in place) and once a second
// besides. The limit is generous: on a loaded machine a save and its reload round can
// take most of a minute.
const confShows = (test, what, timeout = 120000) => new Promise((resolve, reject) => {
  let watcher = null, timer = null, limit = null;
  const end = (error) => {
    watcher?.close();
    clearInterval(timer);
    clearTimeout(limit);
    if (error) reject(error);
    else resolve();
  };
  const look = () => {
    try {
      if (test()) end();
    } catch {}
  };
  watcher = watch(configuration, look);
  timer = setInterval(look, 1000);
  limit = setTimeout(() => end(new Error(`timed out waiting for ${what}`)), timeout);
  look();
});

// The camera plays the file; its use is granted without asking.
const { browser, page } = await openPage(modules, address, findings.outside, {
  args: ['--use-fake-device-for-media-stream', `--use-file-for-fake-video-capture=${camera}`,
    '--use-fake-ui-for-media-stream'],
  permissions: ['camera'],
});
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  const button = (name) => page.getByRole('button', { name, exact: true }).last();
  const shot = screenshots(page, shots);
  const type = (placeholder, text) => typeInto(page, page.getByPlaceholder(placeholder, { exact: true }).last(), text);
  const circle = page.locator('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]').first();
  // A closed sheet can stay on the page outside its edges: waits until no text `t` lies
  // within the page.
  const offScreen = (t) => page.waitForFunction((t) => ![...document.querySelectorAll('#screen *')].some((e) => {
    if (e.children.length || e.textContent.trim() !== t) return false;
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
  }), t, { timeout: 30000, polling: 100 });
  // From the filter resource list: a new list, local.list, set to replace the local
  // rules and saved; the mapping of its policies comes up in the input sheet's place.
  const replaceLocalRules = async (name) => {
    await press(page, button('Add a resource'));
    await exact('Filter resource').waitFor({ timeout: 20000 });
    await settled(page);
    const replacing = page.getByRole('switch', { name: 'Replace the local rules', exact: true }).last();
    await scrollUntilShown(page, replacing);
    await press(page, replacing);
    await page.waitForFunction(() => [...document.querySelectorAll('[role="switch"][aria-label="Replace the local rules"]')]
      .some((e) => e.getAttribute('aria-checked') === 'true'), null, { timeout: 20000, polling: 100 });
    await settled(page);
    await type('https://', 'local.list');
    await settled(page);
    await shot(name);
    await press(page, button('Save'));
    await exact('Policies to map').waitFor({ timeout: 30000 });
    await settled(page);
  };
  // Arrives once `locator` no longer shows.
  const gone = (locator) => ({ waitFor: (o) => locator.waitFor({ ...o, state: 'hidden' }) });
  // A sheet's close button brings the menu back once the sheet has gone.
  const closeToMenu = async () => {
    await tapUntil(page, button('Close'), exact('Menu'));
    await settled(page);
  };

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
  findings.rejectedBefore = await curlUntil(page, curlRejected, '200');
  step('engine running');

  // The server panel without servers is its Add server button, which opens the server
  // editor, whose scan button opens the scanner; the camera's first frame with the code
  // adds the server and says so.
  const addServer = page.getByRole('button', { name: 'Add server', exact: true }).first();
  await scrollUntilShown(page, addServer);
  await tapUntil(page, addServer, button('Scan a QR code'));
  await settled(page);
  const cameraPanel = page.locator('[data-panel="camera"]');
  const scanned = page.getByText(/^shadowsocks=192\.0\.2\.88:8388/).first();
  const cameraOrScanned = {
    waitFor: (o) => Promise.any([cameraPanel.waitFor(o), scanned.waitFor(o)]).catch((e) => Promise.reject(e.errors[0])),
  };
  await tapUntil(page, button('Scan a QR code'), cameraOrScanned);
  // The panel shows the camera's picture until the application has read a frame.
  if (await cameraPanel.isVisible()) await shot('resources-camera').catch(() => {});
  await scanned.waitFor({ timeout: 60000 });
  findings.scanned = (await scanned.textContent()).trim();
  await settled(page);
  await shot('resources-camera-added');
  await tapUntil(page, button('Done'), gone(scanned));
  await confShows(() => conf().includes('[server_local]\nshadowsocks=192.0.2.88:8388'), 'the scanned server');
  await page.getByPlaceholder('Host name or IP address.').waitFor({ state: 'hidden', timeout: 30000 });
  await settled(page);
  step('server scanned by the camera');

  await tapUntil(page, circle, exact('Menu'));
  await settled(page);

  // A Resources tile (filters' or rewrites').
  const tile = page.getByText('Resources', { exact: true }).first();
  await scrollUntilShown(page, tile);
  await tapUntil(page, tile, button('Add a resource'));
  // The filters' and the rewrites' tiles both read "Resources", in the page's order of
  // their cells, not the menu's: the list's kind bar picks the filters whichever opened.
  await tapUntil(page, page.locator('[aria-label="Filter resources"]:visible').last(),
    page.getByText(/^Filter lists fetched/).first());
  await settled(page);
  await shot('resources-list-empty');
  step('filter list shown');

  await press(page, button('Add a resource'));
  await exact('Filter resource').waitFor({ timeout: 20000 });
  await type('Tag', 'Page list');
  await type('https://', 'page.list');
  await settled(page);
  await shot('resources-field-input');
  await press(page, button('Save'));
  await page.getByText(/^2 filters$/).first().waitFor({ timeout: 30000 });
  await shot('resources-added');
  await press(page, button('Done'));
  await exact('Page list').waitFor({ timeout: 20000 });
  await confShows(() => conf().includes('[filter_remote]\npage.list, tag=Page list, update-interval=172800'),
    'the resource line');
  await settled(page);
  await shot('resources-list');
  step('filter resource added');
  // The list's rule sends page.test to REJECT; open.test still goes direct.
  findings.rejectedWithList = await curlUntil(page, curlRejected, '000');
  findings.openWithList = run(curlOpen);
  if (findings.rejectedWithList === '000' && findings.openWithList === '200') step('resource routes');

  // The row opens its sheet; a weekly update is chosen and saved.
  await tapUntil(page, exact('Page list'), exact('Filter resource'));
  await tapUntil(page, exact('Update interval'), exact('7 days'));
  await tapUntil(page, exact('7 days'), exact('Filter resource'), { onItsWay: async () => false, tries: 1 });
  await exact('7 days').waitFor({ timeout: 20000 });
  await settled(page);
  // Saving the same interval twice writes the same line.
  const weekly = {
    waitFor: ({ timeout }) => confShows(() => conf().includes('page.list, tag=Page list, update-interval=604800'),
      'the weekly line', timeout),
  };
  await pressUntil(page, button('Save'), weekly, { wait: 8000, late: 120000 });
  await offScreen('Filter resource');
  step('interval edited');
  await settled(page);
  await shot('resources-list-weekly');

  // A leftward stroke over the row opens its actions; Share offers the QR code, whose
  // image is saved and decoded.
  const share = button('Share');
  await actUntil(async () => {
    // A stroke while the application takes no touches would be dropped.
    await still(page);
    const rowBox = await exact('Page list').boundingBox();
    const y = rowBox.y + rowBox.height / 2;
    const x = page.viewportSize().width - 40;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let k = 1; k <= 14; k++) await page.mouse.move(x - k * 18, y, { steps: 2 });
    await page.mouse.up();
  }, share, { wait: 15000 });
  await settled(page);
  await shot('resources-swiped');
  await tapUntil(page, share, exact('QR code'));
  await tapUntil(page, exact('QR code'), exact('Save to Files'));
  await settled(page);
  await shot('resources-share-sheet');
  // Saved as a download; a tap that landed while the sheet still moved is made again.
  const saveToFiles = exact('Save to Files');
  let saved = null;
  for (let attempt = 1; !saved; attempt++) {
    const coming = page.waitForEvent('download', { timeout: 15000 });
    const box = await saveToFiles.boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    saved = await coming.catch((e) => {
      if (attempt === 3) throw e;
      return null;
    });
    // The sheet took the tap: the download is on its way.
    if (!saved && !(await saveToFiles.isVisible())) saved = await page.waitForEvent('download', { timeout: 30000 });
  }
  const image = `${shots}/resources-share-qr.png`;
  await saved.saveAs(image);
  findings.qr = execFileSync('zbarimg', ['--quiet', '--raw', image], { encoding: 'utf8' }).trim();
  if (!findings.qr.startsWith('pellumo:///add-resource?remote-resource=')) throw new Error(`QR code reads ${findings.qr}`);
  await exact('Save to Files').waitFor({ state: 'hidden', timeout: 20000 });
  step('shared as a QR code');
  await settled(page);

  // A list of the Profiles folder replaces the local rules: the policy it names that the
  // configuration lacks is mapped onto the configuration's own on the sheet that takes
  // the input sheet's place, and only then are the rules written.
  await replaceLocalRules('resources-local-filters');
  await shot('resources-policy-mapping');
  // The targets come as an action sheet; the panels beneath show a "Media" of their own.
  const targets = page.locator('[data-cls="PLMUIAlertView"]:visible').filter({ hasText: 'REJECT' }).last();
  await tapUntil(page, exact('Streaming'), targets);
  await settled(page);
  await tapUntil(page, targets.getByRole('button', { name: 'Media', exact: true }), gone(targets),
    { onItsWay: async () => false, tries: 1 });
  await settled(page);
  await shot('resources-policy-mapped');
  if (conf().includes('local.test')) throw new Error('the rules were written before the mapping was saved');
  await press(page, button('Save'));
  await page.getByText(/^2 filters written\.$/).first().waitFor({ timeout: 30000 });
  await settled(page);
  await shot('resources-local-written');
  await press(page, button('Done'));
  await confShows(() => conf().includes('[filter_local]\nhost, local.test, Media\nfinal, direct\n'),
    'the local rules');
  await exact('Policies to map').waitFor({ state: 'hidden', timeout: 30000 });
  await settled(page);
  step('local filters mapped');
  await closeToMenu();

  // The configuration editor and its section menu.
  const edit = exact('Edit');
  await scrollUntilShown(page, edit);
  await tapUntil(page, edit, button('Save the configuration'));
  // The editor's first opening explains comments and checks in an alert.
  const tips = exact('Tips');
  await tips.waitFor({ timeout: 20000 });
  await tapUntil(page, exact('OK'), gone(tips));
  await settled(page);
  await tapUntil(page, button('Sections'), exact('filter_local'));
  await settled(page);
  await shot('resources-editor-sections');
  await tapUntil(page, exact('filter_local'), button('Sections'), { onItsWay: async () => false, tries: 1 });
  await exact('filter_local').waitFor({ state: 'hidden', timeout: 20000 });
  await settled(page);
  await shot('resources-editor-jumped');
  step('editor section jump');

  // A line typed at the end, then Escape: the editor asks before the change goes, and the
  // question holds the keyboard (its first answer has the focus, Tab goes round its two
  // answers). Escape answers Keep editing; Close and Discard drop the change unwritten.
  const unedited = conf();
  const code = page.locator('pre[contenteditable]').first();
  await code.click({ position: { x: 40, y: 20 } });
  await page.keyboard.press('Control+End');
  await page.keyboard.type('\n# typed on the page\n');
  await page.waitForFunction(() => (document.querySelector('pre[contenteditable]')?.acked || '')
    .includes('# typed on the page'), null, { timeout: 20000, polling: 100 });
  const question = exact('Discard your changes?');
  await actUntil(() => page.keyboard.press('Escape'), question, { wait: 5000 });
  await still(page);
  const focusNow = () => page.evaluate(() => {
    // The top modal view: sheets under the question hold the keyboard too.
    const shown = [...document.querySelectorAll('[aria-modal="true"]')].filter((m) => m.checkVisibility());
    const alert = shown[shown.length - 1] || null;
    const at = document.activeElement;
    return (alert && alert.contains(at) ? '' : 'outside: ') + (at?.getAttribute('aria-label') || at?.tagName || '');
  });
  findings.questionFocus = await focusNow();
  findings.questionTabStops = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    findings.questionTabStops.push(await focusNow());
  }
  await shot('resources-editor-question');
  await page.keyboard.press('Escape');
  await question.waitFor({ state: 'hidden', timeout: 20000 });
  findings.keptAfterEscape = await code.evaluate((pre) => (pre.acked || '').includes('# typed on the page'));
  await tapUntil(page, button('Close'), question);
  await tapUntil(page, exact('Discard'), exact('Menu'));
  await settled(page);
  findings.writtenAfterDiscard = conf() !== unedited;
  step('discard asked');

  // The download sheet: a configuration of the local server opens in the editor.
  const download = exact('Download');
  await scrollUntilShown(page, download);
  await tapUntil(page, download, button('Download the configuration'));
  await type('https://', downloadURL);
  await settled(page);
  await shot('resources-download');
  await press(page, button('Download the configuration'));
  await button('Save the configuration').waitFor({ timeout: 30000 });
  await page.getByText('downloaded-marker', { exact: false }).first().waitFor({ timeout: 30000 });
  await settled(page);
  await shot('resources-downloaded');
  step('configuration downloaded');
  await closeToMenu();

  // A desktop's width: the screens are built again for it (the open menu goes), so the
  // menu and the list are opened anew.
  await page.setViewportSize({ width: 1280, height: 800 });
  await exact('Menu').waitFor({ state: 'hidden', timeout: 90000 });
  await exact('Running').waitFor({ timeout: 90000 });
  await tapUntil(page, circle, exact('Menu'));
  await settled(page);
  const wideTile = page.getByText('Resources', { exact: true }).first();
  await scrollUntilShown(page, wideTile);
  await tapUntil(page, wideTile, button('Add a resource'));
  await tapUntil(page, page.locator('[aria-label="Filter resources"]:visible').last(), exact('Page list'));
  await settled(page);
  await shot('resources-desktop');
  // The mapping again: the choice made before comes up first; closed, nothing changes.
  const before = conf();
  await replaceLocalRules('resources-desktop-local-filters');
  // The row's own second line (the panels beneath name a "Media" of their own).
  await page.waitForFunction(() => [...document.querySelectorAll('#screen *')].some((e) => {
    if (e.children.length || e.textContent.trim() !== 'Streaming') return false;
    for (let a = e.parentElement, i = 0; a && i < 4; a = a.parentElement, i++)
      if (a.textContent.replace(/\s/g, '') === 'StreamingMedia') return true;
    return false;
  }), null, { timeout: 20000, polling: 100 });
  await shot('resources-desktop-mapping');
  await tapUntil(page, button('Close'), gone(exact('Policies to map')));
  if (conf() !== before) throw new Error('closing the mapping changed the configuration');
  step('desktop width');
} catch (e) {
  findings.error = String(e);
  await page.screenshot({ path: `${shots}/resources-failure.png` }).catch(() => {});
  findings.pageState = await pageState(page);
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
