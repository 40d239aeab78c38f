// The solver's answers against an independent Cassowary solver from the npm
// registry (@lume/kiwi) on a table of constraint systems: required and optional
// constraints, priorities, edits, removals and a refused conflict.
#include "ui/platform/PLMCassowarySolver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"

using json = nlohmann::json;
using namespace plm::cassowary;

namespace {

json solveCase(const json& c) {
  Solver solver;
  std::map<std::string, Variable> vars;
  for (const auto& name : c["vars"]) vars[name.get<std::string>()] = solver.newVariable(name.get<std::string>());
  std::map<std::string, Constraint> handles;
  json results = json::array();
  auto strengthOf = [](const json& s) { return s.is_string() ? strength::kRequired : s.get<double>(); };
  for (const auto& step : c["steps"]) {
    SolverError error = SolverError::None;
    if (step.contains("add")) {
      const auto& a = step["add"];
      ConstraintSpec def;
      for (const auto& t : a["terms"]) def.expression.add(vars[t[1].get<std::string>()], t[0].get<double>());
      def.expression.constant = a.value("constant", 0.0);
      std::string op = a["op"];
      def.relation = op == "eq" ? Relation::Equal : (op == "le" ? Relation::LessOrEqual : Relation::GreaterOrEqual);
      def.strength = strengthOf(a["strength"]);
      Constraint h = solver.addConstraint(def, &error);
      if (step.contains("id") && h.valid()) handles[step["id"]] = h;
    } else if (step.contains("remove")) {
      error = solver.removeConstraint(handles[step["remove"]]);
    } else if (step.contains("edit")) {
      error = solver.addEditVariable(vars[step["edit"]], strengthOf(step["strength"]));
    } else if (step.contains("suggest")) {
      error = solver.suggestValue(vars[step["suggest"]], step["value"].get<double>());
    } else if (step.contains("unedit")) {
      error = solver.removeEditVariable(vars[step["unedit"]]);
    } else if (step.contains("solve")) {
      solver.updateVariables();
      json values;
      for (const auto& [name, v] : vars) values[name] = solver.value(v);
      results.push_back(values);
    }
    if (error != SolverError::None) results.push_back({{"error", true}});
  }
  return results;
}

}  // namespace

TEST(PLMCassowarySolverTest, AgreesWithAnIndependentSolverOnATableOfLayouts) {
  PLM_REQUIRE_PROGRAM("node");
  std::string modules = plm::test::nodePeersDirectory() + "/node_modules";
  ASSERT_TRUE(std::ifstream(modules + "/@lume/kiwi/package.json").good())
      << "@lume/kiwi is not installed (run scripts/install-node-peers.sh)";
  std::string casesPath = plm::test::fixturePath("solver_cases.json");
  std::string out;
  ASSERT_EQ(plm::test::runCommand(
                "node '" + plm::test::fixturePath("kiwi_solve.mjs") + "' '" + modules + "' '" + casesPath + "'", &out),
            0)
      << out;
  json theirs = json::parse(out);
  json cases = json::parse(std::ifstream(casesPath));
  ASSERT_EQ(theirs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(cases[i]["name"].get<std::string>());
    json ours = solveCase(cases[i]);
    const json& expected = theirs[i]["results"];
    ASSERT_EQ(ours.size(), expected.size()) << ours.dump() << "\n" << expected.dump();
    for (size_t r = 0; r < ours.size(); r++) {
      if (expected[r].contains("error")) {
        EXPECT_TRUE(ours[r].contains("error")) << "step result " << r;
        continue;
      }
      for (auto it = expected[r].begin(); it != expected[r].end(); ++it)
        EXPECT_NEAR(ours[r][it.key()].get<double>(), it.value().get<double>(), 1e-6) << it.key() << " at " << r;
    }
  }
}

TEST(PLMCassowarySolverTest, RefusedConstraintLeavesTheSolutionAsItWas) {
  Solver s;
  Variable x = s.newVariable("x"), y = s.newVariable("y");
  s.addConstraint(Solver::make(x, Relation::GreaterOrEqual, 10.0));
  s.addConstraint(Solver::make(Expression(y), Relation::Equal, Expression(x).add(5.0)));
  s.addConstraint(Solver::make(x, Relation::Equal, 40.0, strength::kWeak));
  SolverError e = SolverError::None;
  // x <= 5 contradicts x >= 10.
  EXPECT_FALSE(s.addConstraint(Solver::make(x, Relation::LessOrEqual, 5.0), &e).valid());
  EXPECT_EQ(e, SolverError::Unsatisfiable);
  s.updateVariables();
  EXPECT_DOUBLE_EQ(s.value(x), 40);
  EXPECT_DOUBLE_EQ(s.value(y), 45);
  // And it keeps working.
  Constraint c = s.addConstraint(Solver::make(x, Relation::LessOrEqual, 20.0));
  s.updateVariables();
  EXPECT_DOUBLE_EQ(s.value(x), 20);
  EXPECT_EQ(s.removeConstraint(c), SolverError::None);
  s.updateVariables();
  EXPECT_DOUBLE_EQ(s.value(x), 40);
  EXPECT_EQ(s.removeConstraint(c), SolverError::UnknownConstraint);
  EXPECT_EQ(s.addEditVariable(x, strength::kRequired), SolverError::BadStrength);
  EXPECT_EQ(s.suggestValue(y, 3), SolverError::UnknownEdit);
}
