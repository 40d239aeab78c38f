// Drives the page's services in Debian's chromium through the kit's sample screen: a
// text shared and copied to the browser's clipboard (read back in the page), a file
// shared and saved as a download (read back from the browser's download), a file chosen
// and uploaded (the screen shows what it received), a colour picked with its opacity, at
// a phone's width and a desktop's, with a screenshot of each sheet and panel.
// Usage: node services_check.mjs <node_modules> <page address> <screenshot folder>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { mkdirSync, readFileSync } from 'node:fs';
import { openPage, pageState, tapUntil } from '../../e2e/browser.mjs';

const [modules, address, shots] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const uploaded = '[General]\nloglevel = notify\n';
const step = (name) => findings.steps.push(name);

const { browser, context, page, origin } = await openPage(modules, address, findings.outside);
try {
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
    // Emptied with the check's own permissions, which then go (a grant refuses every
    // permission it does not name): the copy must ride on the user's tap alone.
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
    await page.evaluate(() => navigator.clipboard.writeText(''));
    await context.clearPermissions();
    await tapUntil(page, await row('Share text'), text('Copy'), { onItsWay: shown('Copy') });
    await page.waitForTimeout(600);
    await page.screenshot({ path: `${shots}/services-share-${tag}.png` });
    await tapUntil(page, text('Copy'), text('Share text'), { onItsWay: async () => !(await shown('Copy')()) });
    // The copy comes back from the application a moment after the tap; it is read back
    // with the check's permission.
    await page.waitForTimeout(1000);
    await context.grantPermissions(['clipboard-read'], { origin });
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

    // Import: the browser's chooser opens at once (the tap still counts as the user's
    // gesture) or from the panel's button; the screen shows the name it got and the size.
    const panel = page.locator('.panel');
    const choosing = page.waitForEvent('filechooser', { timeout: 20000 });
    await tapUntil(page, await row('Import file'), panel, { onItsWay: async () => (await panel.count()) > 0 });
    let chooser = await Promise.race([choosing, page.waitForTimeout(3000).then(() => null)]);
    findings[`chooser at once ${tag}`] = Boolean(chooser);
    await page.screenshot({ path: `${shots}/services-pick-${tag}.png` });
    if (!chooser) {
      const again = page.waitForEvent('filechooser', { timeout: 20000 });
      await panel.locator('button.primary').click();
      chooser = await again;
    }
    findings[`chooser accepts ${tag}`] = await page.evaluate(() => document.querySelector('.panel input[type=file]')?.accept);
    await chooser.setFiles({ name: 'my profile (1).conf', mimeType: 'text/plain', buffer: Buffer.from(uploaded) });
    await text(`my profile _1_.conf, ${uploaded.length} bytes`).waitFor({ timeout: 20000 });
    findings[`imported ${tag}`] = true;
    step(`imported ${tag}`);
    await page.waitForTimeout(600);

    // Colour: the input and the opacity slider, then Done; the screen shows the colour.
    await tapUntil(page, await row('Pick colour'), panel, { onItsWay: async () => (await panel.count()) > 0 });
    await panel.locator('input[type=color]').fill('#ff8000');
    await panel.locator('input[type=range]').fill('25');
    await page.waitForTimeout(300);
    await page.screenshot({ path: `${shots}/services-colour-${tag}.png` });
    await panel.locator('button.primary').click();
    await text('#FF8000 25%').waitFor({ timeout: 20000 });
    findings[`colour ${tag}`] = '#FF8000 25%';
    step(`colour ${tag}`);
    // Closed without a pick, the panel answers nothing: the row keeps the colour.
    await tapUntil(page, await row('Pick colour'), panel, { onItsWay: async () => (await panel.count()) > 0 });
    await panel.locator('input[type=color]').fill('#00ff00');
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached', timeout: 10000 });
    await page.waitForTimeout(800);
    findings[`colour kept ${tag}`] = (await text('#FF8000 25%').count()) > 0;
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
