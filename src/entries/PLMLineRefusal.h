#pragma once
// Why a parser refused a line. The parsers answer nothing for a line they cannot read,
// as every caller expects; a caller that reports the refusal to a person (the
// configuration's validation and readers) opens a scope around the parse, and the
// parser notes the reason it met into it.
//
// Thread contract: a scope belongs to the thread that opened it; scopes nest, and a
// note goes to the innermost one. The first note in a scope wins: the innermost check
// that failed knows most, and the callers up the stack only add a note of their own
// when nothing was noted yet. Without a scope a note costs a thread-local read.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct PLMLineRefusal {
  std::string key;       // message key of the string tables
  std::string argument;  // the text at fault, for the key's placeholder ("" when it has none)
};

class PLMLineRefusalScope {
 public:
  PLMLineRefusalScope();
  ~PLMLineRefusalScope();
  PLMLineRefusalScope(const PLMLineRefusalScope&) = delete;
  PLMLineRefusalScope& operator=(const PLMLineRefusalScope&) = delete;

  const std::optional<PLMLineRefusal>& refusal() const { return refusal_; }
  // Forgets the note, for the next line parsed in the same scope.
  void clear() { refusal_.reset(); }

  // Notes a reason in the innermost scope when it holds none yet.
  static void note(std::string_view key, std::string_view argument = {});
  // Whether the innermost scope holds a note (false without a scope).
  static bool noted();

 private:
  PLMLineRefusalScope* outer_;
  std::optional<PLMLineRefusal> refusal_;
};

// Notes the reason; answers the empty result a parser gives for a refused line.
inline std::nullptr_t plm_refused(std::string_view key, std::string_view argument = {}) {
  PLMLineRefusalScope::note(key, argument);
  return nullptr;
}

// Message keys of the reasons the parsers note.
inline constexpr const char* kPLMRefusalSectionGrammar = "ERROR_LINE_SECTION_GRAMMAR";
inline constexpr const char* kPLMRefusalOutsideSection = "ERROR_LINE_OUTSIDE_SECTION";
inline constexpr const char* kPLMRefusalKeyValue = "ERROR_LINE_KEY_VALUE";
inline constexpr const char* kPLMRefusalUnknownKey = "ERROR_LINE_UNKNOWN_KEY";
inline constexpr const char* kPLMRefusalTrueFalse = "ERROR_LINE_TRUE_FALSE";
inline constexpr const char* kPLMRefusalPortList = "ERROR_LINE_PORT_LIST";
inline constexpr const char* kPLMRefusalRouteList = "ERROR_LINE_ROUTE_LIST";
inline constexpr const char* kPLMRefusalRunningMode = "ERROR_LINE_RUNNING_MODE";
inline constexpr const char* kPLMRefusalUnreadableText = "ERROR_LINE_UNREADABLE_TEXT";
inline constexpr const char* kPLMRefusalPort = "ERROR_LINE_PORT";
inline constexpr const char* kPLMRefusalRepeatedOption = "ERROR_LINE_REPEATED_OPTION";
inline constexpr const char* kPLMRefusalMissingOption = "ERROR_LINE_MISSING_OPTION";
inline constexpr const char* kPLMRefusalOptionNotAllowed = "ERROR_LINE_OPTION_NOT_ALLOWED";
inline constexpr const char* kPLMRefusalOptionValue = "ERROR_LINE_OPTION_VALUE";
inline constexpr const char* kPLMRefusalReservedName = "ERROR_LINE_RESERVED_NAME";
inline constexpr const char* kPLMRefusalServerHead = "ERROR_LINE_SERVER_HEAD";
inline constexpr const char* kPLMRefusalServerProtocol = "ERROR_LINE_SERVER_PROTOCOL";
inline constexpr const char* kPLMRefusalCipher = "ERROR_LINE_CIPHER";
inline constexpr const char* kPLMRefusalObfuscation = "ERROR_LINE_OBFUSCATION";
inline constexpr const char* kPLMRefusalPassword = "ERROR_LINE_PASSWORD";
inline constexpr const char* kPLMRefusalFilterShape = "ERROR_LINE_FILTER_SHAPE";
inline constexpr const char* kPLMRefusalFilterType = "ERROR_LINE_FILTER_TYPE";
inline constexpr const char* kPLMRefusalFilterValue = "ERROR_LINE_FILTER_VALUE";
inline constexpr const char* kPLMRefusalFilterOption = "ERROR_LINE_FILTER_OPTION";
inline constexpr const char* kPLMRefusalCIDR = "ERROR_LINE_CIDR";
inline constexpr const char* kPLMRefusalDNSKey = "ERROR_LINE_DNS_KEY";
inline constexpr const char* kPLMRefusalDNSServer = "ERROR_LINE_DNS_SERVER";
inline constexpr const char* kPLMRefusalDNSURL = "ERROR_LINE_DNS_URL";
inline constexpr const char* kPLMRefusalCircumvent = "ERROR_LINE_CIRCUMVENT";
inline constexpr const char* kPLMRefusalDNSDomainRule = "ERROR_LINE_DNS_DOMAIN_RULE";
inline constexpr const char* kPLMRefusalPolicyShape = "ERROR_LINE_POLICY_SHAPE";
inline constexpr const char* kPLMRefusalPolicyType = "ERROR_LINE_POLICY_TYPE";
inline constexpr const char* kPLMRefusalPolicyMembers = "ERROR_LINE_POLICY_MEMBERS";
inline constexpr const char* kPLMRefusalRepeatedMember = "ERROR_LINE_REPEATED_MEMBER";
inline constexpr const char* kPLMRefusalURL = "ERROR_LINE_URL";
inline constexpr const char* kPLMRefusalResourceShape = "ERROR_LINE_RESOURCE_SHAPE";
inline constexpr const char* kPLMRefusalRewriteShape = "ERROR_LINE_REWRITE_SHAPE";
inline constexpr const char* kPLMRefusalRewriteAction = "ERROR_LINE_REWRITE_ACTION";
inline constexpr const char* kPLMRefusalTaskShape = "ERROR_LINE_TASK_SHAPE";
inline constexpr const char* kPLMRefusalCron = "ERROR_LINE_CRON";
