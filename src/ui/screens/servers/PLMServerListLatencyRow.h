#pragma once
// What a row of the server list shows of the latest latency test of its server or
// member: the times as its detail, the spinner while the test runs and the fast-open mark
// where fast open took (PLMServerListRowCell), and for a failed test a "✕" that tells why
// when tapped, the reason also spoken with the row.
#include <string>

#include "hub/PLMLatencyTests.h"
#include "ui/kit/PLMListRow.h"

class PLMUIViewController;

// Puts `state` on `row`, after what the row's configure already does; `name` is the one
// the failure's alert names, presented by `from` (the row's list, whose handlers run only
// while it lives).
void plm_showLatency(PLMListRow& row, const std::string& name, const PLMLatencyTests::State& state,
                     PLMUIViewController& from);
