#include "hub/PLMResourceParserSchema.h"

#include <fmt/format.h>

#include <cmath>

#include "config/PLMConfigurationCaches.h"
#include "config/PLMConfigurationDownloads.h"
#include "config/PLMConfigurationManager.h"
#include "foundation/PLMFileManager.h"
#include "hub/PLMResourceInput.h"
#include "hub/PLMResourceUpdater.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "script/PLMResourceParserBridge.h"
#include "script/PLMResourceParserRunner.h"

namespace {

using Type = PLMResourceParserItemType;

// A string as it is, a number (or a boolean, as 1 or 0) as its decimal text.
std::optional<std::string> textOf(const PLMValue& value) {
  if (value.isString()) return value.stringValue();
  if (value.isBool()) return value.boolValue() ? "1" : "0";
  if (value.isInteger()) return std::to_string(value.integerValue());
  if (value.isReal()) return fmt::format("{}", value.doubleValue());
  return std::nullopt;
}

const PLMValue* member(const PLMValue& dictionary, const char* key) {
  const auto* d = dictionary.dictionary();
  if (!d) return nullptr;
  auto it = d->find(key);
  return it == d->end() ? nullptr : &it->second;
}

std::optional<std::string> textMember(const PLMValue& dictionary, const char* key) {
  const PLMValue* value = member(dictionary, key);
  return value ? textOf(*value) : std::nullopt;
}

const PLMDispatchQueuePtr& optionsQueue() {
  static const auto& queue =
      *new auto(PLMDispatchQueue::serial("com.ambrelio.pellumo.resource-parser.options", PLMQos::UserInitiated));
  return queue;
}

PLMResourceParserInput inputOf(const PLMResourceParserOptions::Resource& resource) {
  return {.location = resource.location, .tag = resource.tag, .typeName = resource.typeName};
}

}  // namespace

std::optional<PLMResourceParserSchemaOption> PLMResourceParserSchemaOption::optionFromDictionary(
    const PLMValue& value) {
  auto label = textMember(value, "label");
  auto chosen = textMember(value, "value");
  if (!label || !chosen) return std::nullopt;
  return PLMResourceParserSchemaOption{std::move(*label), std::move(*chosen)};
}

PLMResourceParserItemType PLMResourceParserSchemaItem::typeFromString(const PLMValue& value) {
  if (!value.isString()) return Type::Invalid;
  static const std::pair<const char*, Type> kNames[] = {{"group", Type::Group},
                                                        {"switch", Type::Switch},
                                                        {"select", Type::Select},
                                                        {"text", Type::Text},
                                                        {"tags", Type::Tags}};
  for (const auto& [name, type] : kNames)
    if (value.stringValue() == name) return type;
  return Type::Invalid;
}

PLMResourceParserKeyboard PLMResourceParserSchemaItem::keyboardTypeFromString(const PLMValue& value) {
  if (value.isString() && value.stringValue() == "url") return PLMResourceParserKeyboard::URL;
  if (value.isString() && value.stringValue() == "numeric") return PLMResourceParserKeyboard::Numeric;
  return PLMResourceParserKeyboard::Default;
}

PLMResourceParserOptionValue PLMResourceParserSchemaItem::emptyValue(PLMResourceParserItemType type) {
  switch (type) {
    case Type::Switch:
      return false;
    case Type::Select:
    case Type::Text:
      return std::string();
    case Type::Tags:
      return std::vector<std::string>();
    default:
      return {};
  }
}

PLMResourceParserOptionValue PLMResourceParserSchemaItem::normalizedValueForType(PLMResourceParserItemType type,
                                                                                 const PLMValue& raw) {
  switch (type) {
    case Type::Switch:
      if (raw.isBool()) return raw.boolValue();
      if (raw.isInteger()) return raw.integerValue() != 0;
      if (raw.isReal()) return raw.doubleValue() != 0;
      return {};
    case Type::Select:
    case Type::Text:
      if (raw.isString() || raw.isNumber()) return *textOf(raw);
      return {};
    case Type::Tags: {
      if (!raw.isArray()) return {};
      std::vector<std::string> tags;
      for (const auto& element : *raw.array())
        if (element.isString() || element.isNumber()) tags.push_back(*textOf(element));
      return tags;
    }
    default:
      return {};
  }
}

std::optional<PLMResourceParserSchemaItem> PLMResourceParserSchemaItem::itemFromDictionary(const PLMValue& value) {
  if (!value.isDictionary()) return std::nullopt;
  PLMResourceParserSchemaItem item;
  const PLMValue* type = member(value, "type");
  item.type = type ? typeFromString(*type) : Type::Invalid;
  if (item.type == Type::Invalid) return std::nullopt;
  item.label = textMember(value, "label");
  item.itemDescription = textMember(value, "description");
  if (item.type == Type::Group) {
    item.title = textMember(value, "title");
    const PLMValue* items = member(value, "items");
    if (items && items->isArray()) {
      item.items.emplace();
      for (const auto& element : *items->array())
        if (auto inner = itemFromDictionary(element); inner && inner->type != Type::Group)
          item.items->push_back(std::move(*inner));
    }
    return item;
  }
  item.key = textMember(value, "key").value_or("");
  if (item.key.empty()) return std::nullopt;
  if (const PLMValue* raw = member(value, "value"); raw && !raw->isNull())
    item.value = normalizedValueForType(item.type, *raw);
  switch (item.type) {
    case Type::Text:
    case Type::Tags:
      item.placeholder = textMember(value, "placeholder");
      if (const PLMValue* keyboard = member(value, "keyboard")) item.keyboardType = keyboardTypeFromString(*keyboard);
      return item;
    case Type::Select: {
      const PLMValue* options = member(value, "options");
      if (!options || !options->isArray()) return std::nullopt;
      for (const auto& element : *options->array())
        if (auto option = PLMResourceParserSchemaOption::optionFromDictionary(element))
          item.options.push_back(std::move(*option));
      if (item.options.empty()) return std::nullopt;
      return item;
    }
    case Type::Switch: {
      auto on = textMember(value, "onValue");
      auto off = textMember(value, "offValue");
      if (!on || !off) return std::nullopt;
      item.onValue = std::move(*on);
      item.offValue = std::move(*off);
      return item;
    }
    default:
      return std::nullopt;
  }
}

std::optional<PLMResourceParserSchemaResult> PLMResourceParserSchemaResult::resultFromDictionary(
    const PLMValue& value) {
  if (!value.isDictionary()) return std::nullopt;
  PLMResourceParserSchemaResult result;
  if (const PLMValue* version = member(value, "version"); version && version->isNumber()) {
    // A real past what an integer holds (1e300) keeps the default: converting it is
    // undefined.
    const double real = version->isReal() ? version->doubleValue() : 0;
    if (!version->isReal())
      result.version = version->integerValue();
    else if (std::isfinite(real) && std::fabs(real) < 9.2e18)
      result.version = int64_t(real);
  }
  if (const PLMValue* sections = member(value, "sections"); sections && sections->isArray())
    for (const auto& element : *sections->array())
      if (auto item = PLMResourceParserSchemaItem::itemFromDictionary(element))
        result.sections.push_back(std::move(*item));
  if (const PLMValue* unknown = member(value, "unknown"); unknown && unknown->isString())
    result.unknown = unknown->stringValue();
  return result;
}

PLMValue PLMResourceParserValueObject(const PLMResourceParserOptionValue& value) {
  if (const bool* on = std::get_if<bool>(&value)) return PLMValue(*on);
  if (const auto* text = std::get_if<std::string>(&value)) return PLMValue(*text);
  if (const auto* tags = std::get_if<std::vector<std::string>>(&value)) {
    PLMArray array;
    for (const auto& tag : *tags) array.push_back(PLMValue(tag));
    return PLMValue(std::move(array));
  }
  return PLMValue();
}

std::string PLMResourceParserOptions::parserLocation() const {
  return configuration_.general().resourceParserURLString();
}

void PLMResourceParserOptions::loadParserScript(std::function<void(std::optional<std::string>)> completion) const {
  const std::string location = configuration_.general().resourceParserURLString();
  optionsQueue()->async([location, completion = std::move(completion)] {
    auto script = location.empty() ? std::nullopt : PLMResourceParserRunner::parserScriptAtPath(location);
    plm_async_main([script = std::move(script), completion] { completion(script); });
  });
}

std::optional<std::string> PLMResourceParserOptions::parserDescription(const std::string& script) {
  const size_t open = script.find("/**");
  const size_t close = script.find("*/");
  if (open == std::string::npos || close == std::string::npos || close < open + 3) return std::nullopt;
  std::string_view text = std::string_view(script).substr(open + 3, close - open - 3);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

void PLMResourceParserOptions::updateParser(
    std::function<void(std::optional<std::string> error, std::optional<std::string> script)> completion) {
  const std::string location = configuration_.general().resourceParserURLString();
  auto url = PLMURL::URLWithString(PLMResourceInput::splitLocation(location).first);
  if (location.empty() || !url || !url->scheme() || url->scheme()->empty())
    return loadParserScript([completion](std::optional<std::string> script) { completion(std::nullopt, script); });
  auto finished = [self = weak_from_this(), m = &configuration_, updater = updater_, location, completion](
                      std::optional<PLMError> error, std::optional<std::string> text) {
    if (updater) {
      if (error)
        updater->scriptResourceErrorMutableDictionary()[location] = error->localizedDescription();
      else
        updater->scriptResourceErrorMutableDictionary().erase(location);
      updater->setUpdatingCount(updater->updatingCount());
    }
    if (error) return completion(error->localizedDescription(), std::nullopt);
    if (text && !text->empty()) {
      bool changed = false;
      if (auto md5 = PLMFileManager::MD5FromString(location)) m->caches().updateJSCache(*text, *md5, &changed);
      if (auto options = self.lock()) options->parserUpdated.emit(*text);
    }
    completion(std::nullopt, text);
  };
  configuration_.downloads().downloadJSFromURL(
      PLMResourceInput::splitLocation(location).first,
      [finished](std::optional<PLMError> error, std::optional<std::string> text) {
        plm_async_main([finished, error = std::move(error), text = std::move(text)] { finished(error, text); });
      });
}

void PLMResourceParserOptions::helperScript(std::string parserScript, Resource resource,
                                            std::function<void(std::optional<std::string>)> completion) {
  optionsQueue()->async(
      [parserScript = std::move(parserScript), resource = std::move(resource), completion = std::move(completion)] {
        auto helper = PLMResourceParserScriptExtractor::extractedHelperScript(parserScript, inputOf(resource));
        plm_async_main([helper = std::move(helper), completion] { completion(helper); });
      });
}

// The bridge, touched on the options' queue only.
struct PLMResourceParserOptions::Session::State {
  std::unique_ptr<PLMResourceParserBridge> bridge;
};

void PLMResourceParserOptions::Session::open(std::string helperScript, Resource resource,
                                             std::function<void(std::shared_ptr<Session>)> completion) {
  optionsQueue()->async(
      [helperScript = std::move(helperScript), resource = std::move(resource), completion = std::move(completion)] {
        auto state = std::make_shared<State>();
        state->bridge = PLMResourceParserBridge::create(helperScript, inputOf(resource));
        const bool opened = state->bridge != nullptr;
        plm_async_main([state = std::move(state), opened, completion] {
          completion(opened ? std::shared_ptr<Session>(new Session(state)) : nullptr);
        });
      });
}

PLMResourceParserOptions::Session::~Session() {
  // The context goes on the queue that used it, after any call still queued.
  optionsQueue()->async([state = std::move(state_)] {});
}

void PLMResourceParserOptions::Session::fetchSchema(
    std::function<void(std::optional<PLMResourceParserSchemaResult>)> completion) {
  optionsQueue()->async([state = state_, completion = std::move(completion)] {
    std::optional<PLMResourceParserSchemaResult> result;
    if (auto raw = state->bridge->fetchSchema()) result = PLMResourceParserSchemaResult::resultFromDictionary(*raw);
    plm_async_main([result = std::move(result), completion] { completion(result); });
  });
}

void PLMResourceParserOptions::Session::resultFromHash(
    std::string hash, std::function<void(std::optional<PLMResourceParserSchemaResult>)> completion) {
  optionsQueue()->async([state = state_, hash = std::move(hash), completion = std::move(completion)] {
    std::optional<PLMResourceParserSchemaResult> result;
    if (auto raw = state->bridge->resultFromHash(hash))
      result = PLMResourceParserSchemaResult::resultFromDictionary(*raw);
    plm_async_main([result = std::move(result), completion] { completion(result); });
  });
}

void PLMResourceParserOptions::Session::hashFromValues(PLMDictionary values,
                                                       std::function<void(std::optional<std::string>)> completion) {
  optionsQueue()->async([state = state_, values = std::move(values), completion = std::move(completion)] {
    auto hash = state->bridge->hashFromValues(values);
    plm_async_main([hash = std::move(hash), completion] { completion(hash); });
  });
}
