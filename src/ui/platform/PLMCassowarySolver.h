#pragma once
// An incremental Cassowary linear-constraint solver (Badros, Borning and Stuckey, "The
// Cassowary Linear Arithmetic Constraint Solving Algorithm", 2001), in the form that
// keeps the tableau in rows of restricted and unrestricted symbols and re-optimises
// after each change: constraints are added and removed one at a time, and edit
// variables take suggested values through the dual simplex.
//
// Strengths: a constraint is required (kRequired) or has a positive weight; the
// solver minimises the weighted sum of the errors of the optional ones. The named
// strengths are the usual three levels packed into one weight.
//
// One solver belongs to one owner and is used from one thread. Errors (an
// unsatisfiable required constraint, an unknown handle) are answered as values; the
// tableau is left as it was before the failing call.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace plm::cassowary {

namespace strength {
inline double make(double a, double b, double c, double w = 1.0) {
  auto clip = [](double v) { return v < 0 ? 0.0 : (v > 1000.0 ? 1000.0 : v); };
  return clip(a * w) * 1000000.0 + clip(b * w) * 1000.0 + clip(c * w);
}
inline constexpr double kRequired = 1001001000.0;
inline constexpr double kStrong = 1000000.0;
inline constexpr double kMedium = 1000.0;
inline constexpr double kWeak = 1.0;
}  // namespace strength

// A variable of one solver; a plain number the solver hands out.
struct Variable {
  uint32_t id = 0;
  bool operator==(const Variable&) const = default;
  bool valid() const { return id != 0; }
};

struct Term {
  Variable variable;
  double coefficient = 1.0;
};

// sum(coefficient * variable) + constant
struct Expression {
  std::vector<Term> terms;
  double constant = 0;

  Expression() = default;
  Expression(double c) : constant(c) {}                                          // NOLINT: numbers read as expressions
  Expression(Variable v, double coefficient = 1.0) : terms{{v, coefficient}} {}  // NOLINT
  Expression& add(Variable v, double coefficient = 1.0) {
    terms.push_back({v, coefficient});
    return *this;
  }
  Expression& add(const Expression& other, double factor = 1.0);
};

enum class Relation { LessOrEqual, Equal, GreaterOrEqual };

// expression (relation) 0
struct ConstraintSpec {
  Expression expression;
  Relation relation = Relation::Equal;
  double strength = strength::kRequired;
};

struct Constraint {
  uint32_t id = 0;
  bool valid() const { return id != 0; }
  bool operator==(const Constraint&) const = default;
};

enum class SolverError { None, Unsatisfiable, UnknownConstraint, DuplicateEdit, UnknownEdit, BadStrength, Internal };
const char* solverErrorText(SolverError error);

class Solver {
 public:
  Solver();
  ~Solver();
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;

  Variable newVariable(std::string name = {});
  const std::string& name(Variable v) const;
  // The value after the last updateVariables().
  double value(Variable v) const;

  // lhs (relation) rhs at the strength.
  static ConstraintSpec make(const Expression& lhs, Relation relation, const Expression& rhs,
                             double strength = strength::kRequired);

  // Answers an invalid handle and fills error when the constraint cannot be added.
  Constraint addConstraint(const ConstraintSpec& def, SolverError* error = nullptr);
  SolverError removeConstraint(Constraint c);
  bool hasConstraint(Constraint c) const;
  size_t constraintCount() const { return constraints_.size(); }

  // Edit variables take suggested values at a strength below required.
  SolverError addEditVariable(Variable v, double strength);
  SolverError removeEditVariable(Variable v);
  bool hasEditVariable(Variable v) const;
  SolverError suggestValue(Variable v, double value);

  // Copies the solution into the variables' values.
  void updateVariables();
  // Drops every constraint and edit variable; variables stay valid at value 0.
  void reset();

  struct Symbol {
    enum class Type : uint8_t { Invalid, External, Slack, Error, Dummy };
    uint32_t id = 0;
    Type type = Type::Invalid;
    bool operator<(const Symbol& o) const { return id < o.id; }
    bool operator==(const Symbol& o) const { return id == o.id; }
    bool valid() const { return type != Type::Invalid; }
  };
  struct Row;

 private:
  // Rows by basic symbol in one vector kept in symbol order (the order a map walked them
  // in, so every pivot is chosen as before): every pivot walks all rows, and stepping
  // through a tree's nodes cost more than the arithmetic on them.
  class RowMap {
   public:
    using value_type = std::pair<Symbol, std::unique_ptr<Row>>;
    using iterator = std::vector<value_type>::iterator;
    iterator begin() { return rows_.begin(); }
    iterator end() { return rows_.end(); }
    iterator find(const Symbol& s);
    std::unique_ptr<Row>& operator[](const Symbol& s);
    void erase(iterator it);
    void erase(const Symbol& s);
    void clear();

   private:
    iterator lowerBound(const Symbol& s);
    std::vector<value_type> rows_;
  };

  struct Tag {
    Symbol marker, other;
  };
  struct ConstraintRecord {
    ConstraintSpec def;
    Tag tag;
  };
  struct EditRecord {
    Constraint constraint;
    Tag tag;
    double constant = 0;
  };

  Symbol newSymbol(Symbol::Type type);
  Symbol symbolFor(Variable v);
  std::unique_ptr<Row> createRow(const ConstraintSpec& def, Tag& tag);
  Symbol chooseSubject(const Row& row, const Tag& tag) const;
  bool allDummies(const Row& row) const;
  bool addWithArtificialVariable(const Row& row, SolverError* error);
  void substitute(const Symbol& symbol, const Row& row);
  SolverError optimize(Row& objective);
  SolverError dualOptimize();
  Symbol enteringSymbol(const Row& objective) const;
  Symbol dualEnteringSymbol(const Row& row) const;
  Symbol anyPivotableSymbol(const Row& row) const;
  void pivot(RowMap::iterator it, const Symbol& entering);
  void keepRow(const Symbol& s);
  void keepObjective();
  void rollback();
  RowMap::iterator leavingRow(const Symbol& entering);
  RowMap::iterator markerLeavingRow(const Symbol& marker);
  void removeMarkerEffects(const Symbol& marker, double strength);
  void removeConstraintEffects(const ConstraintRecord& record);

  uint32_t nextSymbol_ = 1;
  uint32_t nextConstraint_ = 1;
  std::vector<std::string> names_;                     // by variable id - 1
  std::vector<double> values_;                         // by variable id - 1
  std::vector<Symbol> varSymbols_;                     // by variable id - 1
  std::unordered_map<uint32_t, Variable> externalOf_;  // symbol id -> variable
  RowMap rows_;
  std::unordered_map<uint32_t, ConstraintRecord> constraints_;
  std::unordered_map<uint32_t, EditRecord> edits_;  // by variable id
  std::vector<Symbol> infeasibleRows_;
  std::unique_ptr<Row> objective_;
  std::unique_ptr<Row> artificial_;
  // While a change that may still be refused runs, the first change to a row keeps the
  // row as it was (null: the symbol had no row), so a refusal puts back exactly those
  // rows instead of a copy of the whole tableau taken in advance.
  struct Journal {
    bool active = false;
    std::unordered_set<uint32_t> kept;
    std::vector<std::pair<Symbol, std::unique_ptr<Row>>> rows;
    std::unique_ptr<Row> objective;
  };
  Journal journal_;
};

}  // namespace plm::cassowary
