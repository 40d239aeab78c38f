// Drives the resource screens in Debian's chromium: the menu's filter Resources tile
// opens the filter resource list, its add button the field input sheet, where a filter
// list of the Profiles folder is added by name; the new row is edited to a weekly
// update. Screenshots at a phone's and a desktop's width.
// Usage: node resources_check.mjs <node_modules> <page address> <screenshot folder> <home>
// Prints one JSON object of findings; exits non-zero on a failed step.
import { mkdirSync, readFileSync } from 'node:fs';
import { openPage, tapUntil, pageState } from './browser.mjs';

const [modules, address, shots, home] = process.argv.slice(2);
mkdirSync(shots, { recursive: true });
const findings = { outside: [], steps: [] };
const started = Date.now();
const note = (text) => process.stderr.write(`[resources_check ${((Date.now() - started) / 1000).toFixed(1)}s] ${text}\n`);
const step = (name) => {
  note(name);
  findings.steps.push(name);
};
const conf = () => readFileSync(`${home}/group/Documents/configuration/default.conf`, 'utf8');
const waitFor = async (page, test, what) => {
  for (let i = 0; i < 100; i++) {
    if (test()) return;
    await page.waitForTimeout(200);
  }
  throw new Error(`timed out waiting for ${what}`);
};

const { browser, page } = await openPage(modules, address, findings.outside);
try {
  const exact = (t) => page.getByText(t, { exact: true }).first();
  const button = (name) => page.getByRole('button', { name, exact: true }).last();
  const shot = (name) => page.screenshot({ path: `${shots}/${name}.png`, timeout: 90000 });
  const press = async (locator) => {
    await locator.waitFor({ timeout: 20000 });
    await locator.focus();
    await page.keyboard.press('Enter');
  };
  const inView = async (locator) => {
    if (!(await locator.isVisible())) return false;
    const box = await locator.boundingBox({ timeout: 1000 }).catch(() => null);
    const { height } = page.viewportSize();
    return !!box && box.y > 110 && box.y + box.height < height - 40;
  };
  const scrollTo = async (locator) => {
    const { width, height } = page.viewportSize();
    for (let i = 0; i < 60 && !(await inView(locator)); i++) {
      const box = (await locator.isVisible()) ? await locator.boundingBox({ timeout: 1000 }).catch(() => null) : null;
      await page.mouse.move(width / 2, height / 2);
      await page.mouse.wheel(0, box && box.y < 110 ? -200 : 200);
      await page.waitForTimeout(250);
    }
    await page.waitForTimeout(400);
  };
  const type = async (placeholder, text) => {
    const field = page.getByPlaceholder(placeholder, { exact: true }).last();
    await field.click();
    await page.waitForTimeout(300);
    await field.fill(text);
    await page.waitForTimeout(300);
    await field.press('Enter');
    await page.waitForTimeout(300);
  };
  const circle = page.locator('[data-cls="PLMPassThroughVisualEffectView"] [data-cls="PLMVisualEffectButton"]').first();

  await page.goto(address);
  await exact('Continue').waitFor({ timeout: 30000 });
  await tapUntil(page, exact('Continue'), circle);
  await tapUntil(page, circle, exact('Menu'));
  await page.waitForTimeout(800);

  // The filters' Resources tile: the first "Resources" of the menu.
  const tile = page.getByText('Resources', { exact: true }).first();
  await scrollTo(tile);
  await tapUntil(page, tile, button('Add a resource'));
  await page.waitForTimeout(800);
  await shot('resources-list-empty');
  step('filter list shown');

  await press(button('Add a resource'));
  await exact('Filter resource').waitFor({ timeout: 20000 });
  await type('Tag', 'Page list');
  await type('https://', 'page.list');
  await page.waitForTimeout(500);
  await shot('resources-field-input');
  await press(button('Save'));
  await page.getByText(/^2 filters$/).first().waitFor({ timeout: 30000 });
  await shot('resources-added');
  await press(button('Done'));
  await exact('Page list').waitFor({ timeout: 20000 });
  await waitFor(page, () => conf().includes('[filter_remote]\npage.list, tag=Page list, update-interval=172800'),
    'the resource line');
  await page.waitForTimeout(800);
  await shot('resources-list');
  step('filter resource added');

  // The row opens its sheet; a weekly update is chosen and saved.
  await tapUntil(page, exact('Page list'), exact('Filter resource'));
  await tapUntil(page, exact('Update interval'), exact('7 days'));
  await tapUntil(page, exact('7 days'), exact('Filter resource'), { onItsWay: async () => false, tries: 1 });
  await page.waitForTimeout(500);
  await press(button('Save'));
  await waitFor(page, () => conf().includes('page.list, tag=Page list, update-interval=604800'), 'the weekly line');
  step('interval edited');
  await page.waitForTimeout(800);
  await shot('resources-list-weekly');
  // The list at a desktop's width: the open sheet takes the new size.
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.waitForTimeout(1500);
  await exact('Page list').waitFor({ timeout: 30000 });
  await shot('resources-desktop');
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
