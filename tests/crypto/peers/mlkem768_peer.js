// Independent ML-KEM-768 for the tests: the npm package @noble/post-quantum (installed
// by scripts/install-node-peers.sh into a cache folder). Reads one JSON request per
// line on standard input and answers one JSON line each, all bytes in hex:
//   {"op":"keygen","seed":...}            -> {"ek":...,"dk":...}
//   {"op":"encaps","ek":...,"m":...}      -> {"ct":...,"ss":...}
//   {"op":"decaps","dk":...,"ct":...}     -> {"ss":...}
const path = require("path");
const dir = process.env.PELLUMO_NODE_DIR || path.join(process.env.HOME || "/root", ".cache/pellumo/node");
const { ml_kem768 } = require(path.join(dir, "node_modules/@noble/post-quantum/ml-kem"));
const readline = require("readline");

const hex = (b) => Buffer.from(b).toString("hex");
const bytes = (h) => new Uint8Array(Buffer.from(h, "hex"));

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  if (!line.trim()) return;
  const r = JSON.parse(line);
  let out;
  if (r.op === "keygen") {
    const k = ml_kem768.keygen(bytes(r.seed));
    out = { ek: hex(k.publicKey), dk: hex(k.secretKey) };
  } else if (r.op === "encaps") {
    const e = ml_kem768.encapsulate(bytes(r.ek), bytes(r.m));
    out = { ct: hex(e.cipherText), ss: hex(e.sharedSecret) };
  } else if (r.op === "decaps") {
    out = { ss: hex(ml_kem768.decapsulate(bytes(r.ct), bytes(r.dk))) };
  }
  process.stdout.write(JSON.stringify(out) + "\n");
});
