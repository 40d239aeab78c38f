// Builds the page: the symbol artwork the page draws (picked from lucide-static by
// symbols.json), then one bundle of the front end with esbuild; index.html and
// app.css are copied beside it.
// Usage: node build.mjs <this folder> <output folder> <node_modules folder>
import { mkdirSync, readFileSync, writeFileSync, copyFileSync, existsSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const [source, output, modules] = process.argv.slice(2);
mkdirSync(output, { recursive: true });
const names = JSON.parse(readFileSync(path.join(source, 'symbols.json'), 'utf8'));
const icons = path.join(modules, 'lucide-static', 'icons');
const art = {};
const inner = (name) => {
  const file = path.join(icons, `${name}.svg`);
  if (!existsSync(file)) throw new Error(`no artwork ${name}`);
  const svg = readFileSync(file, 'utf8');
  return svg.slice(svg.indexOf('>', svg.indexOf('<svg')) + 1, svg.lastIndexOf('</svg>')).replace(/\s+/g, ' ').trim();
};
for (const [symbol, icon] of Object.entries(names)) art[symbol] = inner(icon);
art['?'] = inner('circle-help');
const generated = path.join(output, 'symbols.generated.js');
writeFileSync(generated, `export const SYMBOLS = ${JSON.stringify(art)};\n`);

const esbuild = await import(pathToFileURL(path.join(modules, 'esbuild', 'lib', 'main.js')).href);
await esbuild.build({
  entryPoints: [path.join(source, 'main.js')],
  bundle: true,
  minify: true,
  format: 'iife',
  target: ['chrome100'],
  outfile: path.join(output, 'app.js'),
  alias: { 'symbols.generated': generated },
  logLevel: 'error',
});
copyFileSync(path.join(source, 'index.html'), path.join(output, 'index.html'));
copyFileSync(path.join(source, 'app.css'), path.join(output, 'app.css'));
