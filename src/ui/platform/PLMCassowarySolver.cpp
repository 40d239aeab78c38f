#include "ui/platform/PLMCassowarySolver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace plm::cassowary {

namespace {
bool nearZero(double v) {
  return std::fabs(v) < 1.0e-8;
}
// The objective's coefficients are sums of strengths up to about 1e9, so they carry
// rounding noise of a few units in the last place (about 1e-7) where the exact value
// is zero. Such a coefficient is no improvement: pivoting on it finds no leaving row
// and reports the objective unbounded. The weakest real coefficient is near 1.
constexpr double kObjectiveNoise = 1.0e-5;
using Symbol = Solver::Symbol;
using Type = Solver::Symbol::Type;

// A row's cells. Rows hold a handful of symbols, so a vector kept in symbol order costs
// no allocation per cell, where a tree took one for every insert; the order is the
// tree's, so every pivot is chosen as before.
class Cells {
 public:
  using value_type = std::pair<Symbol, double>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  iterator begin() { return cells_.begin(); }
  iterator end() { return cells_.end(); }
  const_iterator begin() const { return cells_.begin(); }
  const_iterator end() const { return cells_.end(); }
  bool empty() const { return cells_.empty(); }

  iterator find(const Symbol& s) {
    auto it = lowerBound(s);
    return it != cells_.end() && it->first == s ? it : cells_.end();
  }
  const_iterator find(const Symbol& s) const { return const_cast<Cells*>(this)->find(s); }
  double& operator[](const Symbol& s) {
    auto it = lowerBound(s);
    if (it == cells_.end() || !(it->first == s)) it = cells_.insert(it, {s, 0.0});
    return it->second;
  }
  void erase(iterator it) { cells_.erase(it); }
  // Adds factor * other's cells in one ordered walk, dropping cells that cancel out: the
  // objective holds thousands of cells, and adding a row to it cell by cell moved its
  // tail once for every cell.
  void addScaled(const Cells& other, double factor, bool (*dropped)(double)) {
    static thread_local std::vector<value_type> merged;
    merged.clear();
    merged.reserve(cells_.size() + other.cells_.size());
    auto a = cells_.begin();
    for (const auto& [s, c] : other.cells_) {
      for (; a != cells_.end() && a->first < s; ++a) merged.push_back(*a);
      double value = c * factor;
      if (a != cells_.end() && a->first == s) value = a->second + value, ++a;
      if (!dropped(value)) merged.emplace_back(s, value);
    }
    merged.insert(merged.end(), a, cells_.end());
    // Copied back rather than swapped, so a small row keeps a small buffer.
    cells_.assign(merged.begin(), merged.end());
  }
  void erase(const Symbol& s) {
    auto it = find(s);
    if (it != cells_.end()) cells_.erase(it);
  }

 private:
  iterator lowerBound(const Symbol& s) {
    return std::lower_bound(cells_.begin(), cells_.end(), s,
                            [](const value_type& cell, const Symbol& key) { return cell.first < key; });
  }
  std::vector<value_type> cells_;
};
}  // namespace

Expression& Expression::add(const Expression& other, double factor) {
  for (const auto& t : other.terms) terms.push_back({t.variable, t.coefficient * factor});
  constant += other.constant * factor;
  return *this;
}

const char* solverErrorText(SolverError error) {
  switch (error) {
    case SolverError::None:
      return "no error";
    case SolverError::Unsatisfiable:
      return "the required constraint cannot be satisfied";
    case SolverError::UnknownConstraint:
      return "unknown constraint";
    case SolverError::DuplicateEdit:
      return "the variable is already an edit variable";
    case SolverError::UnknownEdit:
      return "the variable is not an edit variable";
    case SolverError::BadStrength:
      return "an edit variable cannot be required";
    case SolverError::Internal:
      return "internal solver error";
  }
  return "unknown";
}

// One row of the tableau: basic symbol = constant + sum(coefficient * symbol).
struct Solver::Row {
  Cells cells;
  double constant = 0;

  explicit Row(double c = 0) : constant(c) {}
  double add(double value) { return constant += value; }
  void insert(const Symbol& s, double coefficient = 1.0) {
    double& c = cells[s];
    c += coefficient;
    if (nearZero(c)) cells.erase(s);
  }
  void insert(const Row& other, double coefficient = 1.0) {
    constant += other.constant * coefficient;
    cells.addScaled(other.cells, coefficient, nearZero);
  }
  void remove(const Symbol& s) { cells.erase(s); }
  void reverseSign() {
    constant = -constant;
    for (auto& [s, c] : cells) c = -c;
  }
  // Solves for a symbol of this row (the row's basic symbol is taken as zero).
  void solveFor(const Symbol& s) {
    double coefficient = -1.0 / cells[s];
    cells.erase(s);
    constant *= coefficient;
    for (auto& [sym, c] : cells) c *= coefficient;
  }
  // lhs = this row rewritten for rhs.
  void solveFor(const Symbol& lhs, const Symbol& rhs) {
    insert(lhs, -1.0);
    solveFor(rhs);
  }
  double coefficientFor(const Symbol& s) const {
    auto it = cells.find(s);
    return it == cells.end() ? 0.0 : it->second;
  }
  void substitute(const Symbol& s, const Row& row) {
    auto it = cells.find(s);
    if (it == cells.end()) return;
    double coefficient = it->second;
    cells.erase(it);
    insert(row, coefficient);
  }
};

Solver::RowMap::iterator Solver::RowMap::lowerBound(const Symbol& s) {
  return std::lower_bound(rows_.begin(), rows_.end(), s,
                          [](const value_type& row, const Symbol& key) { return row.first < key; });
}

Solver::RowMap::iterator Solver::RowMap::find(const Symbol& s) {
  auto it = lowerBound(s);
  return it != rows_.end() && it->first == s ? it : rows_.end();
}

std::unique_ptr<Solver::Row>& Solver::RowMap::operator[](const Symbol& s) {
  auto it = lowerBound(s);
  if (it == rows_.end() || !(it->first == s)) it = rows_.insert(it, value_type(s, nullptr));
  return it->second;
}

void Solver::RowMap::erase(iterator it) {
  rows_.erase(it);
}

void Solver::RowMap::erase(const Symbol& s) {
  auto it = find(s);
  if (it != rows_.end()) rows_.erase(it);
}

void Solver::RowMap::clear() {
  rows_.clear();
}

Solver::Solver() : objective_(std::make_unique<Row>()) {}
Solver::~Solver() = default;

Variable Solver::newVariable(std::string name) {
  names_.push_back(std::move(name));
  values_.push_back(0);
  varSymbols_.push_back({});
  return Variable{static_cast<uint32_t>(names_.size())};
}

const std::string& Solver::name(Variable v) const {
  static const std::string empty;
  return v.id && v.id <= names_.size() ? names_[v.id - 1] : empty;
}

double Solver::value(Variable v) const {
  return v.id && v.id <= values_.size() ? values_[v.id - 1] : 0.0;
}

ConstraintSpec Solver::make(const Expression& lhs, Relation relation, const Expression& rhs, double strength) {
  ConstraintSpec def;
  def.expression = lhs;
  def.expression.add(rhs, -1.0);
  def.relation = relation;
  def.strength = strength;
  return def;
}

Symbol Solver::newSymbol(Type type) {
  return Symbol{nextSymbol_++, type};
}

Symbol Solver::symbolFor(Variable v) {
  Symbol& s = varSymbols_[v.id - 1];
  if (!s.valid()) {
    s = newSymbol(Type::External);
    externalOf_[s.id] = v;
  }
  return s;
}

std::unique_ptr<Solver::Row> Solver::createRow(const ConstraintSpec& def, Tag& tag) {
  auto row = std::make_unique<Row>(def.expression.constant);
  for (const auto& term : def.expression.terms) {
    if (nearZero(term.coefficient) || !term.variable.valid() || term.variable.id > names_.size()) continue;
    Symbol s = symbolFor(term.variable);
    auto it = rows_.find(s);
    if (it != rows_.end())
      row->insert(*it->second, term.coefficient);
    else
      row->insert(s, term.coefficient);
  }
  bool required = def.strength >= strength::kRequired;
  switch (def.relation) {
    case Relation::LessOrEqual:
    case Relation::GreaterOrEqual: {
      double coefficient = def.relation == Relation::LessOrEqual ? 1.0 : -1.0;
      Symbol slack = newSymbol(Type::Slack);
      tag.marker = slack;
      row->insert(slack, coefficient);
      if (!required) {
        Symbol error = newSymbol(Type::Error);
        tag.other = error;
        row->insert(error, -coefficient);
        objective_->insert(error, def.strength);
      }
      break;
    }
    case Relation::Equal:
      if (!required) {
        Symbol plus = newSymbol(Type::Error);
        Symbol minus = newSymbol(Type::Error);
        tag.marker = plus;
        tag.other = minus;
        row->insert(plus, -1.0);
        row->insert(minus, 1.0);
        objective_->insert(plus, def.strength);
        objective_->insert(minus, def.strength);
      } else {
        Symbol dummy = newSymbol(Type::Dummy);
        tag.marker = dummy;
        row->insert(dummy);
      }
      break;
  }
  if (row->constant < 0.0) row->reverseSign();
  return row;
}

Symbol Solver::chooseSubject(const Row& row, const Tag& tag) const {
  for (const auto& [s, c] : row.cells)
    if (s.type == Type::External) return s;
  if (tag.marker.type == Type::Slack || tag.marker.type == Type::Error)
    if (row.coefficientFor(tag.marker) < 0.0) return tag.marker;
  if (tag.other.type == Type::Slack || tag.other.type == Type::Error)
    if (row.coefficientFor(tag.other) < 0.0) return tag.other;
  return {};
}

bool Solver::allDummies(const Row& row) const {
  for (const auto& [s, c] : row.cells)
    if (s.type != Type::Dummy) return false;
  return true;
}

Constraint Solver::addConstraint(const ConstraintSpec& def, SolverError* error) {
  if (error) *error = SolverError::None;
  Tag tag;
  std::unique_ptr<Row> row = createRow(def, tag);
  // A refused addition leaves the tableau as it was: the objective loses the error
  // cells createRow gave it (their symbols are new, so removing them is exact).
  auto fail = [&](SolverError e) {
    if (tag.marker.type == Type::Error) objective_->remove(tag.marker);
    if (tag.other.type == Type::Error) objective_->remove(tag.other);
    if (error) *error = e;
    return Constraint{};
  };
  Symbol subject = chooseSubject(*row, tag);
  if (!subject.valid() && allDummies(*row)) {
    if (!nearZero(row->constant)) return fail(SolverError::Unsatisfiable);
    subject = tag.marker;
  }
  if (!subject.valid()) {
    // Only this path can fail after changing rows; the journal keeps what it changes.
    journal_.active = true;
    SolverError e = SolverError::None;
    bool added = addWithArtificialVariable(*row, &e);
    if (!added) {
      rollback();
      infeasibleRows_.clear();
      return fail(e == SolverError::None ? SolverError::Unsatisfiable : e);
    }
    journal_ = {};
  } else {
    row->solveFor(subject);
    substitute(subject, *row);
    rows_[subject] = std::move(row);
  }
  if (SolverError e = optimize(*objective_); e != SolverError::None) {
    if (error) *error = e;
    return Constraint{};
  }
  Constraint handle{nextConstraint_++};
  constraints_[handle.id] = ConstraintRecord{def, tag};
  return handle;
}

bool Solver::addWithArtificialVariable(const Row& row, SolverError* error) {
  Symbol art = newSymbol(Type::Slack);
  keepRow(art);
  rows_[art] = std::make_unique<Row>(row);
  artificial_ = std::make_unique<Row>(row);
  if (SolverError e = optimize(*artificial_); e != SolverError::None) {
    artificial_.reset();
    *error = e;
    return false;
  }
  bool success = nearZero(artificial_->constant);
  artificial_.reset();
  auto it = rows_.find(art);
  if (it != rows_.end()) {
    if (it->second->cells.empty()) {
      rows_.erase(it);
      return success;
    }
    Symbol entering = anyPivotableSymbol(*it->second);
    if (!entering.valid()) return false;
    keepRow(entering);
    std::unique_ptr<Row> r = std::move(it->second);
    rows_.erase(it);
    r->solveFor(art, entering);
    substitute(entering, *r);
    rows_[entering] = std::move(r);
  }
  for (auto& [s, r] : rows_) {
    if (journal_.active && r->cells.find(art) != r->cells.end()) keepRow(s);
    r->remove(art);
  }
  if (objective_->cells.find(art) != objective_->cells.end()) {
    keepObjective();
    objective_->remove(art);
  }
  return success;
}

void Solver::substitute(const Symbol& symbol, const Row& row) {
  for (auto& [s, r] : rows_) {
    if (journal_.active && r->cells.find(symbol) != r->cells.end()) keepRow(s);
    r->substitute(symbol, row);
    if (s.type != Type::External && r->constant < 0.0) infeasibleRows_.push_back(s);
  }
  if (journal_.active && objective_->cells.find(symbol) != objective_->cells.end()) keepObjective();
  objective_->substitute(symbol, row);
  if (artificial_) artificial_->substitute(symbol, row);
}

// The leaving row's symbol leaves the basis and entering takes its place.
void Solver::pivot(RowMap::iterator it, const Symbol& entering) {
  Symbol leaving = it->first;
  keepRow(leaving);
  keepRow(entering);
  std::unique_ptr<Row> row = std::move(it->second);
  rows_.erase(it);
  row->solveFor(leaving, entering);
  substitute(entering, *row);
  rows_[entering] = std::move(row);
}

void Solver::keepRow(const Symbol& s) {
  if (!journal_.active || !journal_.kept.insert(s.id).second) return;
  auto it = rows_.find(s);
  journal_.rows.emplace_back(s, it == rows_.end() ? nullptr : std::make_unique<Row>(*it->second));
}

void Solver::keepObjective() {
  if (journal_.active && !journal_.objective) journal_.objective = std::make_unique<Row>(*objective_);
}

void Solver::rollback() {
  for (auto& [s, row] : journal_.rows) {
    if (row)
      rows_[s] = std::move(row);
    else
      rows_.erase(s);
  }
  if (journal_.objective) objective_ = std::move(journal_.objective);
  journal_ = {};
}

SolverError Solver::optimize(Row& objective) {
  for (;;) {
    Symbol entering = enteringSymbol(objective);
    if (!entering.valid()) return SolverError::None;
    auto it = leavingRow(entering);
    if (it == rows_.end()) return SolverError::Internal;  // objective unbounded
    pivot(it, entering);
  }
}

SolverError Solver::dualOptimize() {
  while (!infeasibleRows_.empty()) {
    Symbol leaving = infeasibleRows_.back();
    infeasibleRows_.pop_back();
    auto it = rows_.find(leaving);
    if (it == rows_.end() || nearZero(it->second->constant) || it->second->constant >= 0.0) continue;
    Symbol entering = dualEnteringSymbol(*it->second);
    if (!entering.valid()) return SolverError::Internal;
    pivot(it, entering);
  }
  return SolverError::None;
}

Symbol Solver::enteringSymbol(const Row& objective) const {
  for (const auto& [s, c] : objective.cells)
    if (s.type != Type::Dummy && c < -kObjectiveNoise) return s;
  return {};
}

Symbol Solver::dualEnteringSymbol(const Row& row) const {
  Symbol entering;
  double ratio = std::numeric_limits<double>::max();
  for (const auto& [s, c] : row.cells) {
    if (c > 0.0 && s.type != Type::Dummy) {
      double r = objective_->coefficientFor(s) / c;
      if (r < ratio) {
        ratio = r;
        entering = s;
      }
    }
  }
  return entering;
}

Symbol Solver::anyPivotableSymbol(const Row& row) const {
  for (const auto& [s, c] : row.cells)
    if (s.type == Type::Slack || s.type == Type::Error) return s;
  return {};
}

Solver::RowMap::iterator Solver::leavingRow(const Symbol& entering) {
  double ratio = std::numeric_limits<double>::max();
  auto found = rows_.end();
  for (auto it = rows_.begin(); it != rows_.end(); ++it) {
    if (it->first.type == Type::External) continue;
    double c = it->second->coefficientFor(entering);
    if (c < 0.0) {
      double r = -it->second->constant / c;
      if (r < ratio) {
        ratio = r;
        found = it;
      }
    }
  }
  return found;
}

Solver::RowMap::iterator Solver::markerLeavingRow(const Symbol& marker) {
  double r1 = std::numeric_limits<double>::max(), r2 = r1;
  auto end = rows_.end(), first = end, second = end, third = end;
  for (auto it = rows_.begin(); it != end; ++it) {
    double c = it->second->coefficientFor(marker);
    if (c == 0.0) continue;
    if (it->first.type == Type::External) {
      third = it;
    } else if (c < 0.0) {
      double r = -it->second->constant / c;
      if (r < r1) {
        r1 = r;
        first = it;
      }
    } else {
      double r = it->second->constant / c;
      if (r < r2) {
        r2 = r;
        second = it;
      }
    }
  }
  if (first != end) return first;
  if (second != end) return second;
  return third;
}

void Solver::removeMarkerEffects(const Symbol& marker, double strength) {
  auto it = rows_.find(marker);
  if (it != rows_.end())
    objective_->insert(*it->second, -strength);
  else
    objective_->insert(marker, -strength);
}

void Solver::removeConstraintEffects(const ConstraintRecord& record) {
  if (record.tag.marker.type == Type::Error) removeMarkerEffects(record.tag.marker, record.def.strength);
  if (record.tag.other.type == Type::Error) removeMarkerEffects(record.tag.other, record.def.strength);
}

SolverError Solver::removeConstraint(Constraint c) {
  auto found = constraints_.find(c.id);
  if (found == constraints_.end()) return SolverError::UnknownConstraint;
  ConstraintRecord record = std::move(found->second);
  constraints_.erase(found);
  removeConstraintEffects(record);
  auto it = rows_.find(record.tag.marker);
  if (it != rows_.end()) {
    rows_.erase(it);
  } else {
    auto leaving = markerLeavingRow(record.tag.marker);
    if (leaving == rows_.end()) return SolverError::Internal;
    Symbol leavingSymbol = leaving->first;
    std::unique_ptr<Row> row = std::move(leaving->second);
    rows_.erase(leaving);
    row->solveFor(leavingSymbol, record.tag.marker);
    substitute(record.tag.marker, *row);
  }
  return optimize(*objective_);
}

bool Solver::hasConstraint(Constraint c) const {
  return constraints_.count(c.id) != 0;
}

SolverError Solver::addEditVariable(Variable v, double strength) {
  if (!v.valid() || v.id > names_.size()) return SolverError::UnknownEdit;
  if (edits_.count(v.id)) return SolverError::DuplicateEdit;
  if (strength >= strength::kRequired || strength <= 0) return SolverError::BadStrength;
  ConstraintSpec def;
  def.expression = Expression(v);
  def.relation = Relation::Equal;
  def.strength = strength;
  SolverError error = SolverError::None;
  Constraint c = addConstraint(def, &error);
  if (!c.valid()) return error;
  edits_[v.id] = EditRecord{c, constraints_[c.id].tag, 0.0};
  return SolverError::None;
}

SolverError Solver::removeEditVariable(Variable v) {
  auto it = edits_.find(v.id);
  if (it == edits_.end()) return SolverError::UnknownEdit;
  Constraint c = it->second.constraint;
  edits_.erase(it);
  return removeConstraint(c);
}

bool Solver::hasEditVariable(Variable v) const {
  return edits_.count(v.id) != 0;
}

SolverError Solver::suggestValue(Variable v, double value) {
  auto found = edits_.find(v.id);
  if (found == edits_.end()) return SolverError::UnknownEdit;
  EditRecord& info = found->second;
  double delta = value - info.constant;
  info.constant = value;
  infeasibleRows_.clear();
  auto it = rows_.find(info.tag.marker);
  if (it != rows_.end()) {
    if (it->second->add(-delta) < 0.0) infeasibleRows_.push_back(it->first);
    return dualOptimize();
  }
  it = rows_.find(info.tag.other);
  if (it != rows_.end()) {
    if (it->second->add(delta) < 0.0) infeasibleRows_.push_back(it->first);
    return dualOptimize();
  }
  for (auto& [s, r] : rows_) {
    double c = r->coefficientFor(info.tag.marker);
    if (c != 0.0 && r->add(delta * c) < 0.0 && s.type != Type::External) infeasibleRows_.push_back(s);
  }
  return dualOptimize();
}

void Solver::updateVariables() {
  for (size_t i = 0; i < varSymbols_.size(); i++) {
    const Symbol& s = varSymbols_[i];
    if (!s.valid()) {
      values_[i] = 0;
      continue;
    }
    auto it = rows_.find(s);
    values_[i] = it == rows_.end() ? 0.0 : it->second->constant;
  }
}

void Solver::reset() {
  rows_.clear();
  constraints_.clear();
  edits_.clear();
  infeasibleRows_.clear();
  objective_ = std::make_unique<Row>();
  artificial_.reset();
  for (auto& s : varSymbols_) s = {};
  externalOf_.clear();
  for (auto& v : values_) v = 0;
}

}  // namespace plm::cassowary
