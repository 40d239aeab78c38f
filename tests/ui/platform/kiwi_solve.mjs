// Solves the constraint cases of solver_cases.json with an independent Cassowary
// solver from the npm registry (@lume/kiwi) and prints, per case, the values after
// every "solve" step, or the error of a step that was refused.
// Usage: node kiwi_solve.mjs <node_modules folder> <cases.json>
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const [modules, casesPath] = process.argv.slice(2);
const kiwi = await import(pathToFileURL(`${modules}/@lume/kiwi/dist/kiwi.js`).href);
const cases = JSON.parse(readFileSync(casesPath, 'utf8'));
const out = [];
for (const c of cases) {
  const solver = new kiwi.Solver();
  const vars = Object.fromEntries(c.vars.map((n) => [n, new kiwi.Variable(n)]));
  const handles = {};
  const results = [];
  const strength = (s) => (s === 'required' ? kiwi.Strength.required : s);
  for (const step of c.steps) {
    try {
      if (step.add) {
        const a = step.add;
        const expr = new kiwi.Expression(...a.terms.map(([k, v]) => [k, vars[v]]), a.constant ?? 0);
        const op = { eq: kiwi.Operator.Eq, le: kiwi.Operator.Le, ge: kiwi.Operator.Ge }[a.op];
        const cn = new kiwi.Constraint(expr, op, undefined, strength(a.strength));
        solver.addConstraint(cn);
        if (step.id) handles[step.id] = cn;
      } else if (step.remove) {
        solver.removeConstraint(handles[step.remove]);
      } else if (step.edit) {
        solver.addEditVariable(vars[step.edit], strength(step.strength));
      } else if (step.suggest) {
        solver.suggestValue(vars[step.suggest], step.value);
      } else if (step.unedit) {
        solver.removeEditVariable(vars[step.unedit]);
      } else if (step.solve) {
        solver.updateVariables();
        results.push(Object.fromEntries(c.vars.map((n) => [n, vars[n].value()])));
      }
    } catch (e) {
      results.push({ error: true });
    }
  }
  out.push({ name: c.name, results });
}
process.stdout.write(JSON.stringify(out));
