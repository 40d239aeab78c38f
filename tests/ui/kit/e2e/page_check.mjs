// Drives pellumo's page in Debian's chromium: opens the printed address, checks the
// token rule and that the page asks nothing of the outside network, taps the page
// and waits for the change to come back, and keeps a screenshot of each view.
// Usage: node page_check.mjs <node_modules> <page address> <screenshot folder>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { mkdirSync } from 'node:fs';
import { openPage, pageState, tapUntil } from '../../e2e/browser.mjs';

const [modules, address, shots] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const step = (name) => findings.steps.push(name);

const { browser, context, page, origin } = await openPage(modules, address, findings.outside);
try {
  // The token rule.
  const bad = address.replace(/\/[^/]+\/$/, '/not-the-token/');
  for (const url of [bad, origin + '/', bad + 'app.js', origin + '/app.js']) {
    const r = await context.request.get(url);
    findings[`status ${url.replace(origin, '')}`] = r.status();
    findings[`bytes ${url.replace(origin, '')}`] = (await r.body()).length;
  }

  await page.goto(address);
  const text = (t) => page.locator('.t', { hasText: new RegExp(`^${t}$`) }).first();
  await text('Dark').waitFor({ timeout: 20000 });
  await page.waitForTimeout(300); // fonts and the first patches settle
  step('sample shown');
  await page.screenshot({ path: `${shots}/kit-sample-light.png` });

  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  const before = await background();
  const box = await text('Dark').boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await page.waitForFunction((b) => getComputedStyle(document.body).backgroundColor !== b, before, { timeout: 10000 });
  findings.backgroundAfterTap = await background();
  step('tap came back as a patch');
  await page.waitForTimeout(400);
  await page.screenshot({ path: `${shots}/kit-sample-dark.png` });

  // Views the sample opens: each one's screenshot, then back.
  for (const [row, file, marker] of [
    ['Alert', 'kit-alert', 'The server check timed out.'],
    ['Symbol picker', 'kit-symbol-picker', 'Symbols'],
    ['Configuration text', 'kit-code-view', 'sample.conf'],
    ['Task result', 'kit-task-alert', 'Interaction task'],
  ]) {
    // A tap that lands while the previous sheet is still closing is ignored, as on the
    // phone; on a loaded machine that closing can outlast the pause above.
    await tapUntil(page, text(row), text(marker), { onItsWay: async () => (await text(marker).count()) > 0 });
    await page.waitForTimeout(900);
    await page.screenshot({ path: `${shots}/${file}.png` });
    step(`${row} shown`);
    if (row === 'Alert' || row === 'Task result') {
      const done = await text(row === 'Alert' ? 'Done' : 'OK').boundingBox();
      await page.mouse.click(done.x + done.width / 2, done.y + done.height / 2);
      await text(marker).waitFor({ state: 'detached', timeout: 10000 });
      await page.waitForTimeout(400);
    } else {
      // The sheets close from their dismiss button at the top left, below the page's
      // 20-point status-bar inset.
      await page.mouse.click(40, 50);
      await page.waitForTimeout(900);
    }
  }
  await text('Light').waitFor({ timeout: 10000 });
  const light = await text('Light').boundingBox();
  await page.mouse.click(light.x + light.width / 2, light.y + light.height / 2);
  await page.waitForTimeout(500);

  // A wide page is the large-screen idiom.
  await page.setViewportSize({ width: 1024, height: 768 });
  // The screen is built again for the large screen: its rows span the wide page.
  await page.waitForFunction(
    () => [...document.querySelectorAll('.t')].some((e) => e.textContent === 'Read' && e.getBoundingClientRect().x > 600),
    null,
    { timeout: 15000 },
  );
  await page.waitForTimeout(300);
  await page.screenshot({ path: `${shots}/kit-sample-wide.png` });
  step('wide page');

  // A sheet on the large screen floats as a centred card over the dimmed screen.
  // On a loaded machine the row can still be moving to its wide place when it is tapped;
  // a sheet on its way would be dismissed by a second tap on the dimmed screen.
  await tapUntil(page, text('Symbol picker'), text('Symbols'), {
    onItsWay: async () => (await text('Symbols').count()) > 0,
  });
  await page.waitForTimeout(900);
  findings.wideSheetTitleX = (await text('Symbols').boundingBox()).x;
  await page.screenshot({ path: `${shots}/kit-wide-sheet.png` });
  step('wide sheet');
} catch (e) {
  findings.error = String(e);
  // What the page showed when the step failed.
  findings.pageState = await pageState(page);
  await page.screenshot({ path: `${shots}/failure.png` }).catch(() => {});
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
