// The solver's answers against an independent Cassowary solver from the npm
// registry (@lume/kiwi) on a table of constraint systems: required and optional
// constraints, priorities, edits, removals and a refused conflict.
#include "ui/platform/PLMCassowarySolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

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

namespace {

// A random system around a point where its required constraints hold: the optional
// ones pull elsewhere at distinct weights and every variable has a weak wish of its
// own weight, so the optimum is a single point that any correct solver finds.
struct RandomSystem {
  std::vector<Variable> vars;
  std::vector<ConstraintSpec> defs;
};

ConstraintSpec randomConstraint(std::mt19937& rng, const std::vector<Variable>& vars, const std::vector<double>& point,
                                bool required) {
  std::uniform_int_distribution<size_t> pickVar(0, vars.size() - 1);
  std::uniform_int_distribution<int> pick(0, 3);
  std::uniform_real_distribution<double> real(0.0, 1.0);
  static constexpr double kCoefficients[] = {1.0, -1.0, 2.0, 0.5};
  ConstraintSpec def;
  int terms = 1 + pick(rng) % 2;
  double atPoint = 0;
  std::vector<size_t> used;
  for (int t = 0; t < terms; t++) {
    size_t v = pickVar(rng);
    if (std::find(used.begin(), used.end(), v) != used.end()) continue;
    used.push_back(v);
    double k = kCoefficients[pick(rng)];
    def.expression.add(vars[v], k);
    atPoint += k * point[v];
  }
  def.relation = static_cast<Relation>(pick(rng) % 3);
  double room = 30 * real(rng);
  if (required) {
    def.strength = strength::kRequired;
    def.expression.constant = def.relation == Relation::Equal         ? -atPoint
                              : def.relation == Relation::LessOrEqual ? -atPoint - room
                                                                      : -atPoint + room;
  } else {
    def.strength = 2 + 5000 * real(rng);
    def.expression.constant = -atPoint + 80 * real(rng) - 40;
  }
  return def;
}

RandomSystem randomSystem(std::mt19937& rng, Solver& s) {
  std::uniform_int_distribution<int> count(2, 5);
  std::uniform_real_distribution<double> real(0.0, 1.0);
  RandomSystem sys;
  std::vector<double> point;
  for (int i = count(rng); i > 0; i--) {
    sys.vars.push_back(s.newVariable());
    point.push_back(200 * real(rng));
  }
  for (size_t i = 0; i < sys.vars.size(); i++) {
    ConstraintSpec wish = Solver::make(sys.vars[i], Relation::Equal, 200 * real(rng), 0.1 + 0.8 * real(rng));
    sys.defs.push_back(wish);
  }
  for (int i = count(rng) + count(rng); i > 0; i--)
    sys.defs.push_back(randomConstraint(rng, sys.vars, point, real(rng) < 0.5));
  return sys;
}

std::vector<double> valuesOf(Solver& s, const std::vector<Variable>& vars) {
  s.updateVariables();
  std::vector<double> values;
  for (Variable v : vars) values.push_back(s.value(v));
  return values;
}

}  // namespace

// A refused addition must leave every row as it was, not only the current values:
// a twin solver that never saw the refused constraints takes the same later steps
// and must answer exactly the same numbers throughout.
TEST(PLMCassowarySolverTest, RefusedAdditionsLeaveTheTableauExactlyAsItWas) {
  std::mt19937 rng(20261215);
  std::uniform_real_distribution<double> real(0.0, 1.0);
  int refused = 0;
  for (int trial = 0; trial < 150; trial++) {
    SCOPED_TRACE(trial);
    Solver a, twin;
    RandomSystem sys = randomSystem(rng, a);
    for (size_t i = 0; i < sys.vars.size(); i++) twin.newVariable();
    std::vector<Constraint> handles;
    for (const ConstraintSpec& def : sys.defs) {
      handles.push_back(a.addConstraint(def));
      ASSERT_TRUE(handles.back().valid());
      ASSERT_EQ(twin.addConstraint(def), handles.back());
    }
    // Required constraints around a point of their own: often they contradict.
    std::vector<double> elsewhere;
    for (size_t i = 0; i < sys.vars.size(); i++) elsewhere.push_back(400 * real(rng) - 100);
    for (int attempt = 0; attempt < 6; attempt++) {
      ConstraintSpec def = randomConstraint(rng, sys.vars, elsewhere, true);
      SolverError error = SolverError::None;
      Constraint c = a.addConstraint(def, &error);
      if (c.valid()) {
        handles.push_back(c);
        ASSERT_TRUE(twin.addConstraint(def).valid());
      } else {
        EXPECT_EQ(error, SolverError::Unsatisfiable);
        refused++;
      }
      ASSERT_EQ(valuesOf(a, sys.vars), valuesOf(twin, sys.vars)) << "after attempt " << attempt;
    }
    // Removing them one by one walks the whole tableau.
    std::shuffle(handles.begin(), handles.end(), rng);
    Solver* solvers[] = {&a, &twin};
    for (Constraint c : handles) {
      for (Solver* s : solvers) ASSERT_EQ(s->removeConstraint(c), SolverError::None);
      ASSERT_EQ(valuesOf(a, sys.vars), valuesOf(twin, sys.vars));
    }
  }
  EXPECT_GT(refused, 100);  // the table exercises refusals, not only additions
}
