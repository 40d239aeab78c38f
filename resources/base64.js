// Decodes one Base64 chunk of a response body into text (UTF-8). A character split
// between two chunks comes out as replacement characters.
function PLMBase64CodeFunction() {}
PLMBase64CodeFunction.prototype.decode = function (text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder().decode(bytes);
};
