#!/usr/bin/python3
"""Writes the seed answers of the answer fuzzer (dnspython lays them out)."""
import os
import sys

import dns.flags
import dns.message
import dns.rrset

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "answer")


def answer(name, rtype, records, tc=False, edns=False):
    query = dns.message.make_query(name, rtype, use_edns=0 if edns else None)
    query.id = 0x1234
    response = dns.message.make_response(query)
    if tc:
        response.flags |= dns.flags.TC
    for owner, kind, value in records:
        response.answer.append(dns.rrset.from_text(owner + ".", 300, "IN", kind, value))
    return response.to_wire()


seeds = {
    "a_two": answer("example.test", "A", [("example.test", "A", "192.0.2.1"), ("example.test", "A", "10.0.0.1")]),
    "aaaa": answer("example.test", "AAAA", [("example.test", "AAAA", "2001:db8::1")]),
    "cname_chain": answer("example.test", "A", [("example.test", "CNAME", "b.example.test."),
                                                ("b.example.test", "A", "192.0.2.2")]),
    "truncated": answer("example.test", "A", [], tc=True),
    "edns": answer("example.test", "A", [("example.test", "A", "192.0.2.3")], edns=True),
}
os.makedirs(out, exist_ok=True)
for name, wire in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(wire)
    with open(os.path.join(out, name + ".doq"), "wb") as f:
        f.write(len(wire).to_bytes(2, "big") + wire)
