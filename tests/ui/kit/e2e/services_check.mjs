// Drives the page's services in Debian's chromium through the kit's sample screen: a
// text shared and copied to the browser's clipboard (read back in the page), a file
// shared and saved as a download (read back from the browser's download), at a phone's
// width and a desktop's, with a screenshot of each sheet.
// Usage: node services_check.mjs <node_modules> <page address> <screenshot folder>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { mkdirSync, readFileSync } from 'node:fs';
import { openPage, pageState, tapUntil } from '../../e2e/browser.mjs';

const [modules, address, shots] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const step = (name) => findings.steps.push(name);

const { browser, context, page, origin } = await openPage(modules, address, findings.outside);
try {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  const text = (t) => page.locator('.t', { hasText: new RegExp(`^${t}$`) }).first();
  const shown = (t) => async () => (await text(t).count()) > 0;
  // Rows low on the sample are scrolled to first, as a person would.
  const row = async (t) => {
    for (let i = 0; i < 10 && !(await text(t).isVisible()); i++) {
      await page.mouse.move(195, 500);
      await page.mouse.wheel(0, 200);
      await page.waitForTimeout(200);
    }
    const box = await text(t).boundingBox();
    if (box && box.y + box.height > page.viewportSize().height - 40) {
      await page.mouse.move(195, 500);
      await page.mouse.wheel(0, 300);
      await page.waitForTimeout(400);
    }
    return text(t);
  };

  await page.goto(address);
  await text('Dark').waitFor({ timeout: 30000 });
  await page.waitForTimeout(300);
  step('sample shown');

  for (const [width, height, tag] of [[390, 844, 'phone'], [1280, 800, 'desktop']]) {
    if (width !== page.viewportSize().width) {
      await page.setViewportSize({ width, height });
      // The screen is built again for the new width.
      await page.waitForFunction((w) => document.querySelector('[data-cls="PLMUIWindow"]')?.getBoundingClientRect().width === w,
        width, { timeout: 20000 });
      await page.waitForTimeout(800);
    }

    // Copy: the sheet's Copy puts the text on the browser's clipboard.
    await page.evaluate(() => navigator.clipboard.writeText(''));
    await tapUntil(page, await row('Share text'), text('Copy'), { onItsWay: shown('Copy') });
    await page.waitForTimeout(600);
    await page.screenshot({ path: `${shots}/services-share-${tag}.png` });
    await tapUntil(page, text('Copy'), text('Share text'), { onItsWay: async () => !(await shown('Copy')()) });
    // The copy comes back from the application a moment after the tap.
    for (const until = Date.now() + 15000; Date.now() < until; await page.waitForTimeout(100)) {
      findings[`clipboard ${tag}`] = await page.evaluate(() => navigator.clipboard.readText());
      if (findings[`clipboard ${tag}`]) break;
    }
    step(`copied ${tag}`);
    await page.waitForTimeout(600);

    // Save: the file becomes a download the browser takes once.
    await tapUntil(page, await row('Share file'), text('Save to Files'), { onItsWay: shown('Save to Files') });
    await page.waitForTimeout(600);
    const downloading = page.waitForEvent('download', { timeout: 20000 });
    await tapUntil(page, text('Save to Files'), text('Share file'), { onItsWay: async () => !(await shown('Save to Files')()) });
    const download = await downloading;
    findings[`download name ${tag}`] = download.suggestedFilename();
    findings[`download ${tag}`] = readFileSync(await download.path(), 'utf8');
    // The one-time address serves nothing the second time.
    findings[`download again ${tag}`] = (await context.request.get(download.url())).status();
    step(`saved ${tag}`);
    await page.waitForTimeout(600);
  }
} catch (e) {
  findings.error = String(e);
  findings.pageState = await pageState(page);
  await page.screenshot({ path: `${shots}/services-failure.png` }).catch(() => {});
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(findings));
process.exit(findings.error ? 1 : 0);
