// Drives pellumo's page in Debian's chromium through the menu and the settings: the
// circle button opens the menu, its Root certificate tile writes a new root into the
// configuration, the engine is switched on and the MitM switch turns inspection on (a
// curl in the engine's namespace trusting only that root then reads an HTTPS origin),
// the settings move the local SOCKS5 port to 7000 and switch it on (a curl through it
// reaches the origin), open the ports to other devices (the other machine on the link
// then reaches the origin through it) and switch the Shadowsocks sharing port on with
// its port and password (the other machine's ss-local goes through it), a GeoIP database is installed from a loopback server (the
// inspected request's detail then names the origin's country), and the dark appearance
// turns the page dark. Screenshots of the
// menu, the settings and the task gallery (a gallery document of the Profiles folder,
// opened from the menu's Scripts tile) at a phone's and a desktop's width are kept.
// Usage: node menu_check.mjs <node_modules> <page address> <screenshot folder> <home>
//        <engine namespace command prefix> <origin address> <GeoIP database address>
//        <other machine's namespace command prefix> <engine's address on the link>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { execSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import {
  actUntil, openPage, pageState, press, revealInStrip, screenshots, scrollUntilShown, still, tap, tapUntil, typeInto,
} from './browser.mjs';

const [modules, address, shots, home, inEngine, origin, geoIP, inServer, link] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const started = Date.now();
const note = (text) => process.stderr.write(`[menu_check ${((Date.now() - started) / 1000).toFixed(1)}s] ${text}\n`);
const step = (name) => {
  note(name);
  findings.steps.push(name);
};

// The root the application wrote into [mitm], as PEM, and the engine's trust file:
// the root (inspection needs it trusted) beside the origin's CA.
function exportRoot() {
  const conf = readFileSync(`${home}/group/Documents/configuration/default.conf`, 'utf8');
  const mitm = conf.slice(conf.indexOf('[mitm]'));
  const passphrase = /^passphrase\s*=\s*(\S+)/m.exec(mitm)?.[1];
  const p12 = /^p12\s*=\s*(\S+)/m.exec(mitm)?.[1];
  if (!passphrase || !p12) throw new Error(`no root in [mitm]: ${mitm.slice(0, 200)}`);
  writeFileSync(`${home}/root.p12`, Buffer.from(p12, 'base64'));
  execSync(`openssl pkcs12 -in '${home}/root.p12' -nokeys -clcerts -passin 'pass:${passphrase}' ` +
    `| openssl x509 -out '${home}/root.pem'`, { stdio: ['ignore', 'pipe', 'pipe'] });
  writeFileSync(`${home}/bundle.pem`, readFileSync(`${home}/root.pem`, 'utf8') +
    readFileSync(`${home}/origin-ca.pem`, 'utf8'));
  findings.rootSubject = execSync(`openssl x509 -in '${home}/root.pem' -noout -subject`).toString().trim();
}

// A command in the other machine's namespace; its output, or the error's.
function serverCommand(command) {
  note(`on the other machine: ${command}`);
  try {
    return execSync(`${inServer} timeout 30 sh -c "${command}" 2>&1`, { timeout: 40000, killSignal: 'SIGKILL' })
      .toString();
  } catch (e) {
    return `failed: ${e.status} ${e.stdout ?? ''}`;
  }
}

// A command in the engine's namespace; its output, or the error's.
function engineCommand(command) {
  note(`in the engine's namespace: ${command}`);
  try {
    return execSync(`${inEngine} timeout 30 sh -c "${command}" 2>&1`, { timeout: 40000, killSignal: 'SIGKILL' })
      .toString();
  } catch (e) {
    return `failed: ${e.status} ${e.stdout ?? ''}`;
  }
}

// A gallery document in the application's Profiles folder, added by its file name.
mkdirSync(`${home}/app/Documents/Profiles`, { recursive: true });
writeFileSync(`${home}/app/Documents/Profiles/samples.json`, JSON.stringify({
  name: 'Local samples', description: 'Tasks of this machine',
  task: ['0 7 * * * https://tasks.test/morning.js, tag=Morning report',
    '30 12 * * * https://tasks.test/lunch.js, tag=Lunch check',
    '0 21 * * * https://tasks.test/evening.js, tag=Evening digest',
    '*/15 * * * * https://tasks.test/watch.js, tag=Watch'],
}));

const { browser, page } = await openPage(modules, address, findings.outside);
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  const button = (name) => page.getByRole('button', { name, exact: true }).last();
  const named = (name) => page.getByRole('switch', { name, exact: true }).last();
  const shot = screenshots(page, shots);
  const scrollTo = (locator) => scrollUntilShown(page, locator);
  const labelled = (name) => page.locator(`[aria-label="${name}"]:visible`).last();
  const circle = page.locator('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]').first();
  const closeSheet = async (gone) => {
    await still(page);
    await page.keyboard.press('Escape');
    await gone.waitFor({ state: 'hidden', timeout: 90000 });
    await still(page);
  };

  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  const engine = page.getByRole('switch', { name: 'Traffic engine' });
  await tapUntil(page, exact('Continue'), engine);

  // The menu from the circle button; its root tile writes a new root.
  await tapUntil(page, circle, exact('Menu'));
  await shot('menu-phone');
  step('menu shown');

  // The task gallery from the Scripts tile: the document added by its name, its tasks
  // shown as tiles; then back to the menu.
  await scrollTo(exact('Scripts'));
  await tapUntil(page, exact('Scripts'), labelled('Task gallery'));
  await tapUntil(page, labelled('Task gallery'), labelled('Add a gallery'));
  await tapUntil(page, labelled('Add a gallery'), exact('Add a Gallery'));
  const galleryField = page.locator('input:visible').last();
  await galleryField.waitFor({ timeout: 20000 });
  await typeInto(page, galleryField, 'samples.json', { enter: false });
  await tap(page, button('OK'));
  // A one-line name: a wrapped one is drawn line by line.
  await exact('Watch').waitFor({ timeout: 30000 });
  await shot('gallery-phone');
  step('gallery shown');
  await closeSheet(labelled('Add a gallery'));
  await closeSheet(labelled('Task gallery'));
  await exact('Menu').waitFor({ timeout: 20000 });
  // A tile is found by its name: its title may wrap, and each line is drawn apart.
  await scrollTo(labelled('Root certificate'));
  await tapUntil(page, labelled('Root certificate'), page.getByText(/A new root certificate/).first());
  await shot('menu-root-created');
  // The new root is saved and the engine's configuration reloaded meanwhile: the alert
  // may take long to go.
  await tap(page, button('Done'));
  await page.getByText(/A new root certificate/).first().waitFor({ state: 'hidden', timeout: 90000 });
  exportRoot();
  step('root created');
  // The Install tile opens the root in a new tab; the page's notice offers its link and
  // does not say the tab failed to open.
  const tabs = [];
  page.context().on('page', (p) => tabs.push(p));
  await scrollTo(labelled('Install'));
  await tapUntil(page, labelled('Install'), page.getByText(/opens in a new tab/).first());
  await tap(page, button('Done'));
  await page.getByText(/opens in a new tab/).first().waitFor({ state: 'hidden', timeout: 30000 });
  findings.installNotice = await page.waitForFunction(() => document.getElementById('notice')?.textContent, null,
    { timeout: 10000, polling: 100 }).then((h) => h.jsonValue(), () => '');
  findings.installTabs = tabs.length;
  step('root offered in a tab');
  await closeSheet(exact('Menu'));

  // The engine on; then inspection from the menu's MitM switch.
  await exact('Stopped').waitFor({ timeout: 20000 });
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    if ((await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))) === 'Traffic engine') break;
  }
  await page.keyboard.press('Enter');
  await exact('Running').waitFor({ timeout: 90000 });
  step('engine running');
  await tapUntil(page, circle, exact('Menu'));
  await scrollTo(named('MitM'));
  await press(page, named('MitM'));
  await page.waitForFunction(() => [...document.querySelectorAll('[role="switch"][aria-label="MitM"]')]
    .some((e) => e.getAttribute('aria-checked') === 'true'), null, { timeout: 20000, polling: 100 });
  await shot('menu-inspection-on');
  // The engine inspects once its reload round took the switch: asked again a second
  // apart until the answer comes through the root (or half a minute passed).
  for (let i = 0; i < 30; i++) {
    findings.inspected = engineCommand(`curl -sS --max-time 20 --cacert ${home}/root.pem https://${origin}:8443/json`);
    if (findings.inspected.includes('"a":1')) break;
    await page.waitForTimeout(1000);
  }
  findings.inspectedIssuer = engineCommand(`echo | timeout 10 openssl s_client -connect ${origin}:8443 ` +
    `2>/dev/null | openssl x509 -noout -issuer`);
  if (!findings.inspected.includes('"a":1')) throw new Error(`the inspected request failed: ${findings.inspected}`);
  step('inspected through the root');

  // The settings: the SOCKS5 port moved to 7000, then the server switched on.
  // The settings open at their first section; the SOCKS5 row lies further down, made
  // only once scrolled to.
  await scrollTo(exact('Settings'));
  await tapUntil(page, exact('Settings'), exact('Outbound'));
  await shot('settings-phone');
  step('settings shown');
  await scrollTo(exact('SOCKS5 proxy'));
  await exact('SOCKS5 proxy').waitFor({ timeout: 20000 });
  await tapUntil(page, exact('SOCKS5 proxy'), exact('Change port'));
  // Tapped once the alert stands still: a tap while it fades in can miss its button.
  const field = page.locator('input:visible').last();
  await tapUntil(page, exact('Change port'), field);
  await typeInto(page, field, '7000', { enter: false });
  await tap(page, button('OK'));
  // The alert takes no touches while it goes, and the page learns of that only once the
  // application took the tap: the switch is pressed once the alert has gone.
  await field.waitFor({ state: 'hidden', timeout: 20000 });
  await still(page);
  await scrollTo(named('SOCKS5 proxy'));
  await press(page, named('SOCKS5 proxy'));
  await page.waitForFunction(() => [...document.querySelectorAll('[role="switch"][aria-label="SOCKS5 proxy"]')]
    .some((e) => e.getAttribute('aria-checked') === 'true'), null, { timeout: 20000, polling: 100 });
  for (let i = 0; i < 40; i++) {
    findings.socks = engineCommand(`curl -sS --max-time 10 --socks5 127.0.0.1:7000 http://${origin}:8080/json`);
    if (findings.socks.includes('"a":1')) break;
    await page.waitForTimeout(500);
  }
  if (!findings.socks.includes('"a":1')) throw new Error(`nothing through the SOCKS5 port: ${findings.socks}`);
  await shot('settings-socks5-on');
  step('socks5 on 7000');

  // The ports for other devices: switched open (with its warning), the other machine on
  // the link reaches the origin through the SOCKS5 port at the engine's address.
  await scrollTo(named('Open to other devices'));
  await press(page, named('Open to other devices'));
  // An alert's message is drawn line by line: its title tells it.
  const warning = exact('Warning');
  await warning.waitFor({ timeout: 20000 });
  await shot('settings-other-devices-warning');
  await tap(page, button('OK'));
  await warning.waitFor({ state: 'hidden', timeout: 20000 });
  for (let i = 0; i < 40; i++) {
    findings.otherMachine = serverCommand(`curl -sS --max-time 10 --socks5 ${link}:7000 http://${origin}:8080/json`);
    if (findings.otherMachine.includes('"a":1')) break;
    await page.waitForTimeout(500);
  }
  if (!findings.otherMachine.includes('"a":1')) {
    throw new Error(`the other machine got nothing through the SOCKS5 port: ${findings.otherMachine}`);
  }
  step('socks5 from another machine');

  // The sharing port: its switch asks for the port and the password first; then the
  // other machine's ss-local (started by the test, on 127.0.0.1:1081 there) goes
  // through it, and its tip names the port.
  await still(page);
  await scrollTo(named('Shadowsocks sharing'));
  await press(page, named('Shadowsocks sharing'));
  await exact('Sharing password').waitFor({ timeout: 20000 }).catch(() => {});
  const sharingFields = page.locator('input:visible');
  await sharingFields.nth(1).waitFor({ timeout: 20000 });
  await typeInto(page, sharingFields.nth(0), '8388', { enter: false });
  await typeInto(page, sharingFields.nth(1), 'share-pw', { enter: false });
  await shot('settings-sharing-setup');
  await tap(page, button('OK'));
  await sharingFields.nth(1).waitFor({ state: 'hidden', timeout: 20000 });
  await page.waitForFunction(() => [...document.querySelectorAll('[role="switch"][aria-label="Shadowsocks sharing"]')]
    .some((e) => e.getAttribute('aria-checked') === 'true'), null, { timeout: 20000, polling: 100 });
  for (let i = 0; i < 40; i++) {
    findings.shared = serverCommand(`curl -sS --max-time 10 --socks5-hostname 127.0.0.1:1081 http://${origin}:8080/json`);
    if (findings.shared.includes('"a":1')) break;
    await page.waitForTimeout(500);
  }
  if (!findings.shared.includes('"a":1')) throw new Error(`nothing through the sharing port: ${findings.shared}`);
  await still(page);
  await tapUntil(page, exact('Shadowsocks sharing'), exact('Change password'));
  // The tip's last line: the address and the port to give a client.
  findings.sharingTip = await page.getByText(/^\S+:8388$/).first().innerText();
  await shot('settings-sharing-tip');
  await tap(page, button('OK'));
  await exact('Change password').waitFor({ state: 'hidden', timeout: 20000 });
  step('sharing port used by another machine');

  // GeoIP: the download address given by the section's Source button, then Update now;
  // the alert names the installed database.
  await scrollTo(exact('Update now'));
  await tapUntil(page, button('Source'), exact('Download address'));
  const source = page.locator('input:visible').last();
  await source.waitFor({ timeout: 20000 });
  await typeInto(page, source, geoIP, { enter: false });
  await tap(page, button('OK'));
  await exact('Download address').waitFor({ state: 'hidden', timeout: 20000 });
  const installed = page.getByText(/^Installed GeoLite2-Country/).first();
  await tapUntil(page, exact('Update now'), installed, { wait: 60000 });
  await shot('settings-geoip');
  await tap(page, button('Done'));
  await installed.waitFor({ state: 'hidden', timeout: 20000 });
  step('geoip installed');

  // The inspected request's detail: its filter evaluation names the origin's country.
  await closeSheet(exact('Update now'));
  await closeSheet(exact('Menu'));
  const activity = page.locator('[data-cls="PLMDataPanelCollectionViewCell"]').filter({ hasText: 'Activity' }).first();
  await revealInStrip(page, activity);
  const request = page.locator('[data-cls="PLMRequestListViewCell"]').filter({ hasText: `${origin}:8443` }).first();
  await tapUntil(page, activity, request, { onItsWay: async () => false });
  const detail = page.locator('[data-cls="PLMRequestDetailViewController"], [data-cls="PLMRequestDetailView"]').first();
  await tapUntil(page, request, detail);
  const evaluation = detail.getByText(/^Filter Evaluation/).first();
  await scrollTo(evaluation);
  // The row's info mark: the button standing on the evaluation's line.
  const markAt = () => page.evaluate(() => {
    const line = [...document.querySelectorAll('#screen *')].find((e) => e.children.length === 0 &&
      e.getClientRects().length && e.textContent.trim().startsWith('Filter Evaluation'));
    if (!line) return null;
    const row = line.getBoundingClientRect();
    // The mark stands in the middle of the row's cell, a little below the line's text.
    const mid = row.top + row.height / 2;
    const mark = [...document.querySelectorAll('[aria-label="info mark"]')].map((b) => b.getBoundingClientRect())
      .filter((r) => r.height > 0 && Math.abs(r.top + r.height / 2 - mid) < 30)
      .sort((a, b) => Math.abs(a.top + a.height / 2 - mid) - Math.abs(b.top + b.height / 2 - mid))[0];
    return mark ? { x: mark.left + mark.width / 2, y: mark.top + mark.height / 2 } : null;
  });
  const country = page.getByText(/FR - France/).first();
  await actUntil(async () => {
    const at = await markAt();
    if (!at) throw new Error('no info mark on the filter evaluation line');
    await page.mouse.click(at.x, at.y);
  }, country, { wait: 15000 });
  findings.countrySheet = await country.innerText();
  await shot('menu-request-country');
  await tap(page, button('Cancel'));
  await country.waitFor({ state: 'hidden', timeout: 20000 });
  step('country shown');
  await still(page);
  await page.keyboard.press('Escape');
  await detail.waitFor({ state: 'detached', timeout: 30000 });
  await tapUntil(page, circle, exact('Menu'));
  await scrollTo(exact('Settings'));
  await tapUntil(page, exact('Settings'), exact('Outbound'));

  // The dark appearance.
  // The brightness of what the page shows at the sheet's left edge, halfway down: the
  // first element there with a background of its own.
  const background = () => page.evaluate(() => {
    for (let e = document.elementFromPoint(4, innerHeight / 2); e; e = e.parentElement) {
      const c = getComputedStyle(e).backgroundColor.match(/[\d.]+/g)?.map(Number) ?? [];
      if (c.length >= 3 && (c.length < 4 || c[3] > 0.5)) return (c[0] + c[1] + c[2]) / 3;
    }
    return -1;
  });
  findings.lightBackground = await background();
  await scrollTo(exact('Appearance'));
  await tapUntil(page, exact('Appearance'), exact('Dark'));
  // Tapped once it stands still (the chooser slides in); the row then says "Dark" too.
  await tapUntil(page, exact('Dark'), exact('Dark'));
  // The page turns dark once the application drew the new appearance.
  for (const deadline = Date.now() + 90000; (await background()) >= 80;) {
    if (Date.now() > deadline) throw new Error(`the page stayed light: ${await background()}`);
    await page.waitForTimeout(200);
  }
  await shot('settings-dark');
  findings.darkBackground = await background();
  step('dark appearance');

  // The desktop width: the screens are built again for it (what was open goes), so the
  // menu and the settings are opened anew.
  await page.setViewportSize({ width: 1280, height: 800 });
  // Under heavy load the screens were twice seen not to follow the resize (the page kept
  // the phone's settings for minutes): the page is then opened again, which sends its
  // size anew, and the findings say so.
  const rebuilt = () => exact('SOCKS5 proxy').waitFor({ state: 'hidden', timeout: 45000 }).then(() => true, () => false);
  if (!(await rebuilt())) {
    note('the screens did not follow the resize: the page is opened again');
    findings.reopenedForTheResize = true;
    await page.goto(address);
    await exact('SOCKS5 proxy').waitFor({ state: 'hidden', timeout: 90000 });
  }
  await exact('Running').waitFor({ timeout: 90000 });
  await tapUntil(page, circle, exact('Menu'));
  await shot('menu-desktop');
  await scrollTo(exact('Settings'));
  await tapUntil(page, exact('Settings'), exact('Outbound'));
  await shot('settings-desktop');
  await scrollTo(named('Shadowsocks sharing'));
  await shot('settings-ports-desktop');
  await closeSheet(exact('Outbound'));
  await scrollTo(exact('Scripts'));
  await tapUntil(page, exact('Scripts'), labelled('Task gallery'));
  await tapUntil(page, labelled('Task gallery'), exact('Watch'));
  await shot('gallery-desktop');
  step('desktop width');
} catch (e) {
  findings.error = String(e && e.stack ? e.stack : e);
  findings.state = await pageState(page);
  findings.labels = await page.evaluate(() => [...document.querySelectorAll('[aria-label]')].map((e) => e.getAttribute('aria-label'))).catch(() => []);
  await page.screenshot({ path: `${shots}/menu-failure.png` }).catch(() => {});
}
await browser.close();
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
