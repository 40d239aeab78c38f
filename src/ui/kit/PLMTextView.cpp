#include "ui/kit/PLMTextView.h"

#include "foundation/PLMSystemInfo.h"
#include "platform/PLMNotificationCenter.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMSheetSearchSupport.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIApplication.h"

namespace {
using W = PLMWireframePanel;

PLMUITextAttributes tokenStyle(PLMUIColorPtr colour, PLMUIFontPtr font) {
  PLMUITextAttributes a;
  a.foregroundColor = std::move(colour);
  a.font = std::move(font);
  return a;
}

// A header line "[name]" of one of the sections.
std::string sectionHeaderPattern(const char* names) {
  return std::string(R"((^|\n)( *)\[()") + names + R"()\](?=\s+))";
}

// A keyword at the start of a line, before the given lookahead.
std::string lineKeywordPattern(const char* names, const char* before) {
  return std::string(R"((^|\n)( *)()") + names + ")( *)(?=" + before + ")";
}
}  // namespace

std::vector<PLMHighlightToken> PLMTextView::configurationTokens() {
  using C = PLMColorPanel;
  auto section = PLMFontPanel::configurationSectionTitleFont();
  auto word = PLMFontPanel::monoItalicBoldTextFont();
  PLMUITextAttributes plain;
  plain.paragraphSpacingBefore = 8;
  return {
      {"plain", ".*", plain},
      {"general", sectionHeaderPattern("general"), tokenStyle(C::generalSectionColor(), section)},
      {"dns", sectionHeaderPattern("dns"), tokenStyle(C::DNSColor(), section)},
      {"mitm", sectionHeaderPattern("mitm"), tokenStyle(C::mitmColor(), section)},
      {"policy", sectionHeaderPattern("policy"), tokenStyle(C::policyColor(), section)},
      {"activity", sectionHeaderPattern("http_backend|task_local"), tokenStyle(C::activityColor(), section)},
      {"server", sectionHeaderPattern("server_local|server_remote"), tokenStyle(C::serverColor(), section)},
      {"filter", sectionHeaderPattern("filter_local|filter_remote"), tokenStyle(C::filterColor(), section)},
      {"rewrite", sectionHeaderPattern("rewrite_local|rewrite_remote"), tokenStyle(C::rewriteColor(), section)},
      {"sub_keyword_general",
       lineKeywordPattern(
           "udp_whitelist|udp_drop_list|ssid_suspended_list|enhanced_compatibility_ssid_list|icmp_auto_reply|"
           "tcp_max_receive_buffer|tcp_experimental_options|dns_exclusion_list|dns_reject_domain_behavior|"
           "excluded_routes|included_routes|server_check_url|server_check_user_agent|server_check_timeout|"
           "network_check_url|doh_user_agent|profile_img_url|resource_parser_url|geo_location_checker|"
           "running_mode_trigger|fallback_udp_policy",
           R"(\=)"),
       tokenStyle(C::generalSectionColor(), word)},
      {"sub_keyword_dns",
       lineKeywordPattern("circumvent-ipv4-answer|circumvent-ipv6-answer|address|server|alias|doh-server|doq-server",
                          R"(\=)"),
       tokenStyle(C::DNSColor(), word)},
      {"sub_keyword_mitm",
       lineKeywordPattern("passphrase|p12|skip_validating_cert|force_sni_domain_name|hostname|skip_src_ip|skip_dst_ip|"
                          "simple_cert_hostname",
                          R"(\=)"),
       tokenStyle(C::mitmColor(), word)},
      {"sub_keyword_policy",
       lineKeywordPattern("static|ssid|round-robin|dest-hash|least-conn|available|url-latency-benchmark", R"(\=)"),
       tokenStyle(C::policyColor(), word)},
      {"sub_keyword_server", lineKeywordPattern("shadowsocks|vmess|vless|http|socks5|trojan|anytls", R"(\=)"),
       tokenStyle(C::serverColor(), word)},
      {"sub_keyword_dns2", lineKeywordPattern("no-system|no-ipv6|prefer-doh3", R"(\s+)"),
       tokenStyle(C::DNSColor(), word)},
      {"sub_keyword_task", lineKeywordPattern("event-network|event-interaction", R"(\s+)"),
       tokenStyle(C::activityColor(), word)},
      {"sub_keyword_filter",
       lineKeywordPattern("host|host-suffix|host-wildcard|host-keyword|user-agent|ip-cidr|ip6-cidr|geoip|ip-asn|final",
                          R"(\,)"),
       tokenStyle(C::filterColor(), word)},
      {"sub_keyword_filter2", R"((?<=,)( *)(force-cellular|multi-interface|multi-interface-balance)(?=\s+))",
       tokenStyle(C::textColor(), word)},
      {"all_other_keyword",
       R"((?<=,)( *)(excluded_ssids|included_ssids|img-url|resource-tag-regex|server-tag-regex|check-interval|)"
       R"(alive-checking|tolerance|tag|opt-parser|update-interval|force-policy|require-devices|inserted-resource|)"
       R"(enabled|method|password|obfs|obfs-host|obfs-uri|fast-open|udp-over-tcp|udp-relay|server_check_url|)"
       R"(tls-verification|tls-no-session-ticket|tls-no-session-reuse|tls-cert-sha256|tls-pubkey-sha256|tls-alpn|)"
       R"(reality-base64-pubkey|reality-hex-shortid|vless-flow|ssr-protocol|ssr-protocol-param|aead|username|)"
       R"(over-tls|tls-host|path|host|load-balance-dns|via-interface)( *)(?=\=))",
       tokenStyle(C::textColor(), word)},
      {"comment", R"((^|\n)( *)(;|#|//).*)", tokenStyle(C::commentColor(), PLMFontPanel::commentFont())},
  };
}

std::vector<std::pair<std::string, std::string>> PLMTextView::sectionImages() {
  return {
      {"[general]", "menu-section-general"},
      {"[dns]", "menu-section-dns"},
      {"[policy]", "menu-section-policy"},
      {"[server_local]", "menu-section-server-local"},
      {"[server_remote]", "menu-section-server-remote"},
      {"[filter_local]", "menu-section-filter-local"},
      {"[filter_remote]", "menu-section-filter-remote"},
      {"[rewrite_local]", "menu-section-rewrite-local"},
      {"[rewrite_remote]", "menu-section-rewrite-remote"},
      {"[task_local]", "menu-section-task-local"},
      {"[http_backend]", "menu-section-http-backend"},
      {"[mitm]", "menu-section-mitm"},
  };
}

PLMTextView::PLMTextView(bool readOnly, bool alwaysShowTitleBar)
    : PLMUIView(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()}), alwaysShowTitleBar_(alwaysShowTitleBar) {
  setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  bool drag = PLMSystemInfo::isCustomizedDragDismissEnabled();
  setUpTitleBar(readOnly, drag);
  setUpTextView(readOnly);

  if (drag) {
    edgePan_ = std::make_shared<PLMUIScreenEdgePanGestureRecognizer>();
    edgePan_->setEdges(PLMUIRectEdge::Left);
    addGestureRecognizer(edgePan_);
  }

  activateLayout();
  if (!alwaysShowTitleBar_)
    blur_ = std::make_unique<PLMSheetSearchSupport>(
        PLMSheetSearchSupport::Parts{this, titleBar_.get(), textView_.get(), nullptr, 0, 0});
  if (!readOnly) observeKeyboard();
}

void PLMTextView::setUpEditing(Editing editing) {
  auto title = titleBarButton();
  title->setTitle(editing.title, PLMUIControlState::Normal);
  std::weak_ptr<bool> alive = alive_;
  title->addTarget(PLMUIControlEvent::TouchUpInside, [this, alive](PLMUIControl&) {
    if (alive.lock()) scrollToTop(true);
  });
  saveButton()->addTarget(PLMUIControlEvent::TouchUpInside,
                          [save = std::move(editing.save)](PLMUIControl&) { save(); });
  cancelButton()->addTarget(PLMUIControlEvent::TouchUpInside,
                            [close = std::move(editing.close)](PLMUIControl&) { close(); });
  saveButton()->setAccessibilityLabel(editing.saveLabel);
  cancelButton()->setAccessibilityLabel(editing.closeLabel);
  textView_->setText(editing.text);
  scrollToTop();
}

void PLMTextView::scrollToTop(bool animated) {
  textView_->setContentOffset({textView_->contentOffset().x, -textView_->contentInset().top}, animated);
}

double PLMTextView::topOfCharacter(size_t index) const {
  double top = 0;
  for (const auto& paragraph : textView_->paragraphMetrics()) {
    if (paragraph.end >= index) break;
    top += paragraph.spacingBefore + paragraph.lineHeight;
  }
  return top;
}

// Read-only: only the way back. Editing: close, save and find.
void PLMTextView::setUpTitleBar(bool readOnly, bool drag) {
  titleBar_ = std::make_shared<PLMTitleBar>();
  titleBar_->setCustomizedBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  titleBar_->setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(titleBar_);
  auto title = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
  title->setImage(nullptr, PLMUIControlState::Normal);
  title->setImage(nullptr, PLMUIControlState::Highlighted);
  titleBar_->setTitleButton(title);
  if (readOnly) {
    titleBar_->setLeftButton(PLMTitleBar::imageButton(drag ? "left-arrow" : "down-arrow"));
  } else {
    auto close = PLMTitleBar::imageButton("close-button");
    titleBar_->setButtonDefault(*close);
    titleBar_->setLeftButton(close);
    titleBar_->setRightButton(PLMTitleBar::imageButton("save-button"));
    auto find = PLMUIButton::buttonWithType(PLMUIButtonType::Custom);
    auto symbol = PLMUIImage::systemImage("arrow.uturn.right", W::navicationBarButtonImageConfiguration());
    find->setImage(symbol, PLMUIControlState::Normal);
    find->setImage(symbol, PLMUIControlState::Highlighted);
    titleBar_->setExtraButton(find);
    if (alwaysShowTitleBar_) titleBar_->setBackgroundBlurFactor(1);
  }
}

void PLMTextView::setUpTextView(bool readOnly) {
  textContainerView_ = std::make_shared<PLMUIView>(PLMRect{{0, 0}, PLMUIApplication::shared().screenSize()});
  textContainerView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  insertSubviewBelow(textContainerView_, titleBar_.get());

  textView_ = std::make_shared<PLMHighlightingTextView>();
  textView_->setSmartQuotesEnabled(false);
  textView_->setSmartDashesEnabled(false);
  textView_->setSmartInsertDeleteEnabled(false);
  textView_->setAutocorrectionEnabled(false);
  textView_->setAutocapitalizationEnabled(false);
  textView_->setBackgroundColor(PLMColorPanel::primaryBackgroundColor());
  textView_->setEditable(!readOnly);
  textView_->setAlwaysBounceVertical(true);
  textView_->setContentInsetAdjustmentBehavior(PLMUIScrollViewContentInsetAdjustment::Never);
  textView_->setContentInset(W::textViewContentInsets());
  textView_->setScrollIndicatorInsets({W::titleBarHeight(), 0, 0, 0});
  textView_->setTextColor(PLMColorPanel::textColor());
  textView_->setFont(PLMFontPanel::monoDetailTextFont());
  // The gutter lies inside the text container's left inset.
  textView_->setGutterWidth(42);
  textView_->setLineNumberFont(PLMUIFont::monospacedDigitSystemFont(11));
  textView_->setLineNumberColor(PLMUIColor::systemGrayColor());
  textView_->setTextContainerInset({8, 0, 8, 2});
  textView_->setVerticalOffset(4);
  textView_->setSectionImages(sectionImages());
  textView_->setTokens(configurationTokens());
  textView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  textContainerView_->addSubview(textView_);
}

void PLMTextView::activateLayout() {
  PLMUILayoutConstraint::activate({
      titleBar_->topAnchor().constraintEqualTo(readableContentGuide().topAnchor()),
      titleBar_->leftAnchor().constraintEqualTo(leftAnchor()),
      titleBar_->rightAnchor().constraintEqualTo(rightAnchor()),
      titleBar_->heightAnchor().constraintEqualToConstant(W::titleBarHeight()),
      textContainerView_->leftAnchor().constraintEqualTo(leftAnchor()),
      textContainerView_->rightAnchor().constraintEqualTo(rightAnchor()),
      textContainerView_->topAnchor().constraintEqualTo(titleBar_->topAnchor(), -W::topBlurAdjustmentHeight()),
      textContainerView_->bottomAnchor().constraintEqualTo(bottomAnchor()),
      textView_->leftAnchor().constraintEqualTo(textContainerView_->leftAnchor()),
      textView_->rightAnchor().constraintEqualTo(textContainerView_->rightAnchor()),
      textView_->topAnchor().constraintEqualTo(textContainerView_->topAnchor()),
      textView_->bottomAnchor().constraintEqualTo(textContainerView_->bottomAnchor()),
  });
}

void PLMTextView::observeKeyboard() {
  std::weak_ptr<bool> alive = alive_;
  auto& center = PLMNotificationCenter::defaultCenter();
  keyboardObservers_.push_back(center.addObserver(kPLMUIKeyboardDidShowNotification, PLMDispatchQueue::main(),
                                                  [this, alive](const std::string&, const PLMValue& info) {
                                                    if (alive.lock()) keyboardDidShow(PLMUIKeyboardFrameEnd(info));
                                                  }));
  keyboardObservers_.push_back(center.addObserver(kPLMUIKeyboardWillHideNotification, PLMDispatchQueue::main(),
                                                  [this, alive](const std::string&, const PLMValue&) {
                                                    if (alive.lock()) keyboardWillHide();
                                                  }));
}

PLMTextView::~PLMTextView() {
  alive_.reset();
  for (uint64_t t : keyboardObservers_) PLMNotificationCenter::defaultCenter().removeObserver(t);
}

void PLMTextView::keyboardDidShow(PLMRect frame) {
  PLMEdgeInsets insets = W::textViewContentInsets();
  insets.bottom = frame.height() + W::marginBottom() + 20;
  textView_->setContentInset(insets);
  textView_->setScrollIndicatorInsets({W::titleBarHeight(), 0, frame.height() + 20, 0});
}

void PLMTextView::keyboardWillHide() {
  textView_->setContentInset(W::textViewContentInsets());
  textView_->setScrollIndicatorInsets({W::titleBarHeight(), 0, 0, 0});
}
