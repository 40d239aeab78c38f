// Drives pellumo's page in Debian's chromium through the HTTP capture screens: the
// engine switched on, the analyzer from the menu's Debug tile, capture switched on (its
// pulse on the main screen holds still while less motion is asked for), a curl run
// through the engine (inspected), its session listed by the analyzer left open, the
// exchange, its JSON body highlighted, the exchange exported as HAR through the share
// sheet's download, and its request replayed; then the exchange saved as a favourite,
// every favourite exported as HAR and shared as a tar archive (both downloads), and that
// archive imported back from the favourites list. On the way, the session list's search
// sheet (a method's quick fill) and the body as text read in another character set; at
// the end, the request's row in the activity panel opens its exchange through its
// detail's URL row.
// Usage: node capture_check.mjs <node_modules> <page address> <screenshot folder> <curl command> <har path>
//        <favourites HAR path> <favourites archive path>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { execSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import {
  curlUntil, drawingOf, openPage, pageState, revealInStrip, screenshots, scrollUntilShown, still, tap, tapUntil,
  typeInto,
} from './browser.mjs';

const [modules, address, shots, curl, harPath, favoritesHarPath, favoritesTarPath] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const step = (name) => findings.steps.push(name);

const { browser, page } = await openPage(modules, address, findings.outside);
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  const labelled = (name) => page.locator(`[aria-label="${name}"]:visible`).last();
  const shot = screenshots(page, shots);
  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  const toggle = page.getByRole('switch', { name: 'Traffic engine' });
  await tapUntil(page, exact('Continue'), toggle);
  await exact('Stopped').waitFor({ timeout: 20000 });
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    if ((await page.evaluate(() => document.activeElement?.dataset?.cls || null)) === 'PLMUISwitch') break;
  }
  await page.keyboard.press('Enter');
  await exact('Running').waitFor({ timeout: 90000 });
  step('engine running');

  // A close button tapped again while what it closes still stands after a long wait: a
  // tap that lands while an alert fades out is ignored.
  const closeUntilGone = (button, gone) => tapUntil(page, button, gone, { state: 'hidden', wait: 30000,
    onItsWay: async () => !(await gone.isVisible()) });

  // The menu's Debug tile opens the analyzer.
  const circle = page.locator('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]').first();
  await tapUntil(page, circle, exact('Menu'));
  // The Tools section lies below the first screenful: scrolled to a wheel step at a time,
  // each waited for, until the tile stands inside the page (a step arriving late on a
  // loaded machine once moved the sheet under the tap, which opened Export instead).
  const showTile = (locator) => scrollUntilShown(page, locator);
  await showTile(exact('Debug'));
  const captureSwitch = labelled('HTTP capture on or off');
  // What the switch draws: its artwork's file, or the symbol standing in for it.
  const switchDrawing = () => drawingOf(captureSwitch);
  await tapUntil(page, exact('Debug'), captureSwitch);
  findings.switchOff = await switchDrawing();
  await shot('capture-analyzer');
  step('analyzer shown');

  await tapUntil(page, captureSwitch, exact('Start capturing'));
  await still(page);
  await tap(page, exact('Start capturing'));
  await exact('Start capturing').waitFor({ state: 'hidden', timeout: 20000 });
  await page.waitForTimeout(1500);
  findings.switchOn = await switchDrawing();
  await shot('capture-analyzer-on');
  step('capture on');

  // The page asks for less motion: what repeats for ever (the turning circle) holds
  // still. Asked for no more, nothing covered runs either: the analyzer's mark beats
  // three times when capture comes on and then holds still, and the circle under the
  // sheet is not drawn turning.
  const forever = () => document.getAnimations()
    .filter((a) => !a.animationName && a.effect?.getComputedTiming().iterations === Infinity).map((a) => a.playState);
  findings.foreverLessMotion = await page.evaluate(forever);
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  await page.waitForTimeout(1500);
  findings.foreverFullMotion = await page.evaluate(forever);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.waitForFunction(`!(${forever})().includes('running')`, null, { timeout: 20000, polling: 100 }).catch(() => {});

  // The engine takes capture on with its next reload round: a connection opened while it
  // reloads may be reset, so the curl is run again until it is answered.
  findings.curl = await curlUntil(page, curl, (got) => got.includes('"greeting"'));

  // The folder list follows what the engine writes: the session comes in while the
  // analyzer stays open.
  const folder = page.getByText(/^\d{4}-\d{2}-\d{2}-\d{6}$/).first();
  await folder.waitFor({ timeout: 20000 });
  await shot('capture-analyzer-folder');
  step('folder listed');

  const exchange = page.getByText('https://local.test/json').first();
  await tapUntil(page, folder, exchange, { wait: 30000 });
  await shot('capture-sessions');
  step('exchange listed');

  // The search sheet: a method's quick fill types it into its field, and Done with
  // "GET" in it still lists the exchange.
  await tapUntil(page, labelled('Search requests'), exact('OPTIONS'));
  await shot('capture-search');
  await tap(page, exact('GET'));
  await page.waitForFunction(() => [...document.querySelectorAll('input')].some((i) => i.value === 'GET'),
    null, { timeout: 20000, polling: 100 });
  await tapUntil(page, labelled('Apply the search'), exact('OPTIONS'), { state: 'hidden' });
  await exchange.waitFor({ timeout: 20000 });
  step('search filled');

  await tapUntil(page, exchange, exact('View as JSON'));
  await shot('capture-exchange');
  step('exchange shown');

  const greeting = page.getByText('"greeting"').first();
  await tapUntil(page, exact('View as JSON'), greeting);
  // The body's colours, once its highlighting came (or what it shows after a long wait).
  const colours = () => {
    const holder = [...document.querySelectorAll('*')].filter((e) => e.children.length > 0 &&
      e.innerText && e.innerText.includes('"greeting"') && e.innerText.includes('"nested"')).pop();
    if (!holder) return 0;
    return new Set([...holder.querySelectorAll('*')].filter((e) => e.children.length === 0)
      .map((e) => getComputedStyle(e).color)).size;
  };
  await page.waitForFunction(`(${colours})() > 1`, null, { timeout: 30000, polling: 200 }).catch(() => {});
  findings.coloured = await page.evaluate(colours);
  await shot('capture-json');
  step('json highlighted');

  // Back to the exchange; its body as text names its character set in the title, which
  // offers the others: the bytes read in ISO-8859-1 too.
  await tap(page, labelled('Close'));
  await greeting.waitFor({ state: 'hidden', timeout: 20000 });
  await still(page);
  await tapUntil(page, exact('View as text'), labelled('Character set'));
  await tapUntil(page, labelled('Character set'), exact('CHARACTER SET'));
  await shot('capture-charsets');
  await tapUntil(page, exact('ISO-8859-1'), exact('CHARACTER SET'), { state: 'hidden' });
  await exact('ISO-8859-1').waitFor({ timeout: 20000 });
  await page.getByText('"greeting"').first().waitFor({ timeout: 20000 });
  await shot('capture-text-latin1');
  step('charset chosen');
  await tap(page, labelled('Close'));
  await labelled('Character set').waitFor({ state: 'hidden', timeout: 20000 });
  await still(page);

  // Its export button offers HAR, saved as a download.
  await tapUntil(page, labelled('Export the request'), exact('Export HAR'));
  await still(page);
  await tapUntil(page, exact('Export HAR'), exact('Save to Files'));
  await still(page);
  const downloaded = page.waitForEvent('download', { timeout: 60000 });
  await tap(page, exact('Save to Files'));
  const download = await downloaded;
  findings.harName = download.suggestedFilename();
  await download.saveAs(harPath);
  step('har downloaded');

  // The replay is sent by the application itself (outside the engine's namespace), so
  // only its result alert is looked for, whatever it reports.
  await still(page);
  await tapUntil(page, labelled('Replay the request'), exact('Replayed'), { wait: 90000 });
  await still(page);
  findings.replay = await page.evaluate(() => document.body.innerText.split('Replayed')[1]?.slice(0, 300) || '');
  await shot('capture-replay');
  await tap(page, exact('Done'));
  await exact('Replayed').waitFor({ state: 'hidden', timeout: 20000 });
  step('replayed');

  // The exchange saved as a favourite named "login".
  const saveFavorite = labelled('Save as favourite');
  const nameField = page.locator('input:visible').last();
  await tapUntil(page, saveFavorite, nameField);
  await typeInto(page, nameField, 'login', { enter: false });
  await tap(page, exact('OK'));
  await nameField.waitFor({ state: 'hidden', timeout: 20000 });
  step('favourite saved');

  // Back to the analyzer (the exchange, then the folder's list closed), then its
  // favourites.
  await closeUntilGone(labelled('Close'), labelled('Replay the request'));
  await closeUntilGone(labelled('Close'), exchange);
  const favorites = labelled('Export or import favourites');
  await tapUntil(page, labelled('Favourite requests'), favorites);
  await exact('login').waitFor({ timeout: 20000 });
  await shot('capture-favorites');

  // Each export is a download from the share sheet's Save to Files.
  const exportAs = async (choice, confirm, path) => {
    await tapUntil(page, favorites, exact(choice));
    await still(page);
    await tapUntil(page, exact(choice), confirm ?? exact('Save to Files'));
    if (confirm) {
      await still(page);
      await tapUntil(page, exact('OK'), exact('Save to Files'));
    }
    await still(page);
    const downloaded = page.waitForEvent('download', { timeout: 60000 });
    await tap(page, exact('Save to Files'));
    const download = await downloaded;
    await download.saveAs(path);
    await exact('Save to Files').waitFor({ state: 'hidden', timeout: 20000 });
    await still(page);
    return download.suggestedFilename();
  };
  findings.favoritesHarName = await exportAs('Export HAR', null, favoritesHarPath);
  step('favourites har downloaded');
  // The question wraps: it is found by its start.
  findings.favoritesTarName = await exportAs('Share', page.getByText(/^Share every favourite/).first(),
    favoritesTarPath);
  step('favourites archive downloaded');

  // The archive imported back: the browser's chooser opens at once or from the panel's
  // button; the favourite comes back under a new name beside the one kept.
  await tapUntil(page, favorites, exact('Import'));
  await still(page);
  const panel = page.locator('.panel');
  // Left unanswered when the panel's button opens the chooser instead.
  const choosing = page.waitForEvent('filechooser', { timeout: 20000 }).catch(() => null);
  await tapUntil(page, exact('Import'), panel, { onItsWay: async () => (await panel.count()) > 0 });
  let chooser = await Promise.race([choosing, page.waitForTimeout(3000).then(() => null)]);
  if (!chooser) {
    const again = page.waitForEvent('filechooser', { timeout: 20000 });
    await panel.locator('button.primary').click();
    chooser = await again;
  }
  await chooser.setFiles({ name: findings.favoritesTarName, mimeType: 'application/x-tar',
    buffer: readFileSync(favoritesTarPath) });
  await exact('login-00001').waitFor({ timeout: 30000 });
  await shot('capture-favorites-imported');
  // Tapped once the alert stands still: a tap while it fades in is ignored.
  await still(page);
  await tap(page, exact('OK'));
  await exact('OK').waitFor({ state: 'hidden', timeout: 20000 });
  step('favourites imported');

  await page.setViewportSize({ width: 1280, height: 800 });
  await shot('capture-exchange-wide');
  step('desktop width');

  // Back on the main screen (Escape closes the top sheet each time), the request's row
  // in the activity panel opens its detail, whose URL row opens the exchange as the
  // request log knows it.
  const tile = page.locator('[data-cls="PLMDataPanelCollectionViewCell"]').filter({ hasText: 'Activity' }).first();
  for (let i = 0; i < 12 && (await page.locator('[data-cls="PLMTitleBar"]:visible').count()) > 0; i++) {
    await page.keyboard.press('Escape');
    await still(page);
  }
  await revealInStrip(page, tile);
  await tapUntil(page, tile, page.locator('[data-cls="PLMRequestContentView"]').first());
  const requestRow = page.locator('[data-cls="PLMRequestListViewCell"]').filter({ hasText: 'local.test' }).first();
  const requestDetail = page.locator('[data-cls="PLMRequestDetailViewController"], [data-cls="PLMRequestDetailView"]')
    .first();
  await tapUntil(page, requestRow, requestDetail);
  await still(page);
  const urlRow = requestDetail.getByText('https://local.test/json').first();
  await scrollUntilShown(page, urlRow);
  const worked = page.getByText(/^rewrites$/i).first();
  await tapUntil(page, urlRow, worked, { wait: 30000 });
  await page.getByText('User-Agent:').first().waitFor({ timeout: 20000 });
  await shot('capture-record-wide');
  findings.recordShown = await worked.isVisible();
  step('record shown');
} catch (e) {
  findings.error = String(e && e.stack ? e.stack : e);
  findings.state = await pageState(page);
  findings.labels = await page.evaluate(() => [...document.querySelectorAll('[aria-label]')].map((e) => e.getAttribute('aria-label'))).catch(() => []);
  await page.screenshot({ path: `${shots}/capture-failure.png` }).catch(() => {});
}
await browser.close();
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
