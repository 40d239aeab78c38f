// Drives pellumo's page in Debian's chromium: the engine switched on, eight requests
// made inside its namespace (each to a name of its own) and listed by the activity
// panel, a request's detail with the country and network of its address, the DNS cache
// search with a query and the rejected list after a refused request, the panel's request
// search with a query, and the log panel showing the engine's log; then the last two at
// a desktop width.
// Usage: node details_check.mjs <node_modules> <page address> <screenshot folder> <curl prefix>
//   <curl prefix>: the command that runs curl in the engine's namespace; the URL is appended.
// Prints one JSON object of findings; exits non-zero on a failed step.
import { execSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { openPage, pageState, revealInStrip, screenshots, settled, still, tapUntil, typeInto } from './browser.mjs';

const [modules, address, shots, curl] = process.argv.slice(2);
const QUERY = 'r7.page';
const DNS_QUERY = 'r3.page';
// The name the configuration's filter rejects.
const BLOCKED = 'blocked.page.test';
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const step = (name) => findings.steps.push(name);

const { browser, page } = await openPage(modules, address, findings.outside);
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  const shot = screenshots(page, shots);
  const tile = (name) => page.locator('[data-cls="PLMDataPanelCollectionViewCell"]').filter({ hasText: name }).first();
  const search = page.locator('[data-cls="PLMRequestSearchViewController"], [data-cls="PLMTableViewContainerView"]')
    .filter({ has: page.locator('[data-cls="PLMUISlider"]') }).first();
  const rowsIn = (scope) => scope.locator('[data-cls="PLMRequestListViewCell"]');
  // `width` names the findings: what the field holds and the rows it kept.
  const openSearch = async (width) => {
    const button = page.locator('[data-cls="PLMToolBar"] [aria-label="Search"]').first();
    await tapUntil(page, button, search);
    await rowsIn(search).first().waitFor({ timeout: 20000 });
    // The query is typed into the search field, which widens from its round button when
    // tapped, key by key as a person types it.
    const field = search.locator('input').first();
    await typeInto(page, field, QUERY, { enter: false, tapTarget: search.locator('[data-cls="PLMSearchBar"]').first() });
    findings[`searchTyped-${width}`] = await field.inputValue();
    // The search sheet's own rows (the panel's lie under it).
    const shownRows = () => search.evaluate((sheet) => [...sheet.querySelectorAll('[data-cls="PLMRequestListViewCell"]')]
      .filter((r) => r.getBoundingClientRect().height > 0).map((r) => r.innerText));
    for (let i = 0; ; i++) {
      const texts = await shownRows();
      if (texts.length > 0 && texts.every((t) => t.includes('r7.page.test'))) break;
      if (i > 300) throw new Error(`the search shows ${JSON.stringify(texts.slice(0, 3))}`);
      await page.waitForTimeout(100);
    }
    findings[`searchRows-${width}`] = (await shownRows()).map((t) => t.replace(/\s+/g, ' '));
    await page.keyboard.press('Enter').catch(() => {});
    await page.waitForTimeout(800);
  };

  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  const toggle = page.getByRole('switch', { name: 'Traffic engine' });
  await tapUntil(page, exact('Continue'), toggle);
  await exact('Stopped').waitFor({ timeout: 20000 });
  // The switch is reached with the keyboard, as a tap may land while the screen settles.
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    if ((await page.evaluate(() => document.activeElement?.dataset?.cls || null)) === 'PLMUISwitch') break;
  }
  await page.keyboard.press('Enter');
  await exact('Running').waitFor({ timeout: 90000 });
  step('engine running');

  await revealInStrip(page, tile('Activity'));
  await tapUntil(page, tile('Activity'), page.locator('[data-cls="PLMRequestContentView"]').first());
  for (let i = 1; i <= 8; i++) {
    const host = `r${i}.page.test`;
    execSync(`${curl} http://${host}:8080/`, { stdio: 'ignore', timeout: 30000 });
    await rowsIn(page).filter({ hasText: `${host}:8080` }).first().waitFor({ timeout: 30000 });
  }
  step('requests listed');

  // A request's detail: its filter evaluation (the names are matched against an address
  // rule, so the engine looked the host up) opens the address's country and network
  // from the test databases.
  const detail = page.locator('[data-cls="PLMRequestDetailViewController"], [data-cls="PLMRequestDetailView"]').first();
  await tapUntil(page, rowsIn(page).filter({ hasText: 'r8.page.test:8080' }).first(), detail);
  const evaluation = detail.locator('[data-cls="PLMRequestDetailTableViewCell"]').filter({ hasText: 'Filter Evaluation' })
    .first();
  await evaluation.waitFor({ timeout: 20000 });
  const place = page.getByText(/Germany/).first();
  await tapUntil(page, evaluation.locator('[aria-label="info mark"]').first(), place);
  await settled(page);
  // The whole sheet's text: the address, the country, the network.
  const placeSheet = page.locator('[data-cls="PLMUIAlertView"]').filter({ hasText: 'Germany' }).last();
  findings.geoIP = (await placeSheet.innerText()).split('\n').filter((l) => l.trim());
  await shot('details-geoip');
  step('GeoIP shown');
  // Escape takes the sheet's cancel action.
  await page.keyboard.press('Escape');
  await place.waitFor({ state: 'hidden', timeout: 20000 });
  await page.keyboard.press('Escape');
  await detail.waitFor({ state: 'detached', timeout: 20000 });

  // A name the filter rejects is refused inside the namespace. The DNS cache search from
  // the panel's tool bar lists the names looked up and keeps the ones a query names; its
  // title bar's button opens the rejected list, which holds the refused name.
  try {
    execSync(`${curl} http://${BLOCKED}:8080/`, { stdio: 'ignore', timeout: 30000 });
  } catch (e) {
    findings.blockedRefused = true;
  }
  const dns = page.locator('[data-cls="PLMDNSSearchViewController"], [data-cls="PLMTableViewContainerView"]')
    .filter({ has: page.locator('[data-cls="PLMDNSTableViewCell"]') }).first();
  const dnsRows = () => dns.evaluate((sheet) => [...sheet.querySelectorAll('[data-cls="PLMDNSTableViewCell"]')]
    .filter((r) => r.getBoundingClientRect().height > 0).map((r) => r.innerText.replace(/\s+/g, ' ')))
    .catch(() => []);
  // Each shown row: its height, and its labels' texts from the top down.
  const dnsLayout = () => page.evaluate(() => [...document.querySelectorAll('[data-cls="PLMDNSTableViewCell"]')]
    .filter((r) => r.getBoundingClientRect().height > 0).map((r) => ({
      height: Math.round(r.getBoundingClientRect().height),
      lines: [...r.querySelectorAll('[data-cls="PLMUILabel"]')]
        .filter((l) => l.getBoundingClientRect().height > 0 && l.innerText.trim().length > 0)
        .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
        .map((l) => l.innerText.trim()),
    })));
  const networkButton = page.locator('[data-cls="PLMToolBar"] [aria-label="dns"]').first();
  // The query typed into the DNS search's field key by key; the rows kept are those of its
  // name (`width` names the findings).
  const searchDNS = async (width) => {
    const field = dns.locator('input').first();
    await typeInto(page, field, DNS_QUERY, { enter: false, tapTarget: dns.locator('[data-cls="PLMSearchBar"]').first() });
    findings[`dnsTyped-${width}`] = await field.inputValue();
    const filtered = await page.waitForFunction(() => {
      const sheet = [...document.querySelectorAll('[data-cls="PLMDNSTableViewCell"]')]
        .filter((r) => r.getBoundingClientRect().height > 0).map((r) => r.innerText);
      return sheet.length > 0 && sheet.every((t) => t.includes('r3.page.test'));
    }, null, { timeout: 20000, polling: 100 }).then(() => true, () => false);
    if (!filtered) throw new Error(`the DNS search for ${DNS_QUERY} shows ${JSON.stringify(await dnsRows())}`);
    findings[`dnsRows-${width}`] = await dnsRows();
  };
  // The search shows the cache as the statistics last had it: opened again until the
  // names are in it.
  for (let attempt = 1; ; attempt++) {
    await tapUntil(page, networkButton, dns);
    await dns.locator('[data-cls="PLMDNSTableViewCell"]').first().waitFor({ timeout: 20000 }).catch(() => {});
    if ((await dnsRows()).some((t) => t.includes('r3.page.test'))) break;
    if (attempt >= 4) throw new Error(`the DNS cache search shows ${JSON.stringify(await dnsRows())}`);
    await page.keyboard.press('Escape');
    await dns.waitFor({ state: 'detached', timeout: 20000 });
    await page.waitForTimeout(3000);
  }
  await settled(page);
  await shot('details-dns-all');
  await searchDNS('phone');
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await settled(page);
  findings.dnsLayout = await dnsLayout();
  await shot('details-dns');
  step('DNS search found');
  const rejected = page.locator('[data-cls="PLMRejectInfoTableViewCell"]').filter({ hasText: BLOCKED }).first();
  const rejectButton = page.getByRole('button', { name: 'rejected dns button', exact: true }).last();
  await tapUntil(page, rejectButton, rejected);
  await settled(page);
  findings.rejectedRows = await page.locator('[data-cls="PLMRejectInfoTableViewCell"]').evaluateAll((all) => all
    .filter((r) => r.getBoundingClientRect().height > 0).map((r) => r.innerText.replace(/\s+/g, ' ')));
  await shot('details-rejected');
  step('rejected listed');
  await page.keyboard.press('Escape');
  await rejected.waitFor({ state: 'detached', timeout: 20000 });
  for (let i = 0; i < 4 && (await dns.count()) > 0; i++) {
    await page.keyboard.press('Escape');
    await dns.waitFor({ state: 'detached', timeout: 5000 }).catch(() => {});
  }
  await dns.waitFor({ state: 'detached', timeout: 20000 });

  await openSearch('phone');
  await shot('details-search');
  step('request search shown');
  step('search found');
  // Escape ends the typing first, then closes the sheet.
  for (let i = 0; i < 4 && (await search.count()) > 0; i++) {
    await page.keyboard.press('Escape');
    await search.waitFor({ state: 'detached', timeout: 5000 }).catch(() => {});
  }
  await search.waitFor({ state: 'detached', timeout: 20000 });

  // The log panel follows the engine's newest log file.
  const log = page.locator('[data-cls="PLMDelayScrollTextView"]').first();
  await revealInStrip(page, tile('Log'));
  await tapUntil(page, tile('Log'), log, { onItsWay: async () => false });
  await page.waitForFunction(() => {
    const v = document.querySelector('[data-cls="PLMDelayScrollTextView"]');
    const text = v ? (v.querySelector('textarea')?.value || v.innerText) : '';
    return text.trim().length > 0;
  }, null, { timeout: 30000, polling: 200 });
  findings.logHead = (await log.evaluate((v) => v.querySelector('textarea')?.value || v.innerText)).split('\n').slice(0, 5);
  await shot('details-log');
  step('log panel shown');

  // The page opened again at the new width lays the main screen out for it.
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(address);
  await exact('Running').waitFor({ timeout: 60000 });
  await still(page);
  await revealInStrip(page, tile('Log'));
  await tapUntil(page, tile('Log'), page.locator('[data-cls="PLMDelayScrollTextView"]').first());
  await page.waitForFunction(() => {
    const v = document.querySelector('[data-cls="PLMDelayScrollTextView"]');
    const text = v ? (v.querySelector('textarea')?.value || v.innerText) : '';
    return text.trim().length > 0;
  }, null, { timeout: 30000, polling: 200 });
  await shot('details-log-wide');
  await revealInStrip(page, tile('Activity'));
  await tapUntil(page, tile('Activity'), page.locator('[data-cls="PLMRequestContentView"]').first());
  await rowsIn(page).first().waitFor({ timeout: 20000 });
  await openSearch('desktop');
  await shot('details-search-wide');
  for (let i = 0; i < 4 && (await search.count()) > 0; i++) {
    await page.keyboard.press('Escape');
    await search.waitFor({ state: 'detached', timeout: 5000 }).catch(() => {});
  }
  await search.waitFor({ state: 'detached', timeout: 20000 });
  await tapUntil(page, networkButton, dns);
  await dns.locator('[data-cls="PLMDNSTableViewCell"]').first().waitFor({ timeout: 20000 });
  await settled(page);
  findings.dnsLayoutWide = await dnsLayout();
  await searchDNS('desktop');
  await shot('details-dns-wide');
  step('desktop width');
} catch (e) {
  findings.error = String(e && e.stack ? e.stack : e);
  findings.page = await pageState(page);
  findings.labels = await page.evaluate(() => [...document.querySelectorAll('[aria-label]')].map((e) => e.getAttribute('aria-label'))).catch(() => []);
  await page.screenshot({ path: `${shots}/details-failure.png` }).catch(() => {});
}
await browser.close();
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
