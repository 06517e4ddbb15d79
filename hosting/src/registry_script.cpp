/*
 * Reads a registration script into a tree of nodes and then writes that tree into, or removes it
 * from, a RegistryKey tree. The Lexer turns text into tokens and expands %NAME% replacements while
 * reading words. The Parser pulls those tokens with one token of lookahead and builds Nodes under
 * root keys, each with remove flags, an optional default value, named values and children.
 * RegistryScript::parse keeps roots only when the whole text parses, and apply walks them to
 * register or unregister. RunRegistryScript and RunRegistryScripts parse first, then apply inside
 * one UpdateRegistryFile call, and report any failure through the caller's error text and
 * SetRegistryErrorText.
 */
#include "orin/registry_script.h"

#include <cctype>

#include "orin/registry.h"
#include "orin/registry_store.h"
#include "registry_error.h"

namespace orin {

namespace {

using Node = RegistryScript::Node;

// The line is taken after leading blanks are skipped, so it is the line where the token itself
// starts. The quoted flag keeps 'val' or 'NoRemove' usable as plain key names.
struct Token {
  enum Kind { End, Word, Equals, Open, Close } kind = End;
  std::string text;
  bool quoted = false;
  int line = 1;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// '%' counts as a word character, so bare words can carry replacements, and '}' ends an unbraced
// word.
bool IsWordChar(char c) { return !IsBlank(c) && c != '=' && c != '\'' && c != '{' && c != '}'; }

class Lexer {
 public:
  Lexer(std::string_view text, const RegistryReplacements& replacements)
      : s_(text), replacements_(replacements) {}

  // False with error() set when the text is malformed.
  bool next(Token* t) {
    skipBlanks();
    t->text.clear();
    t->quoted = false;
    t->line = line_;
    if (pos_ >= s_.size()) {
      t->kind = Token::End;
      return true;
    }
    char c = s_[pos_];
    if (c == '=') {
      ++pos_;
      t->kind = Token::Equals;
      return true;
    }
    if (c == '}') {
      ++pos_;
      t->kind = Token::Close;
      return true;
    }
    // A '{' opens a block only when no word character follows it. "{}" gives Open then Close,
    // while "{ab}" is read as one Word that keeps both braces.
    if (c == '{' && (pos_ + 1 >= s_.size() || !IsWordChar(s_[pos_ + 1]))) {
      ++pos_;
      t->kind = Token::Open;
      return true;
    }
    t->kind = Token::Word;
    if (c == '\'') {
      t->quoted = true;
      return readQuoted(&t->text);
    }
    return readBare(&t->text);
  }

  const std::string& error() const { return error_; }
  int line() const { return line_; }

 private:
  void skipBlanks() {
    while (pos_ < s_.size() && IsBlank(s_[pos_])) {
      if (s_[pos_] == '\n') ++line_;
      ++pos_;
    }
  }

  bool fail(int line, std::string what) {
    error_ = "line " + std::to_string(line) + ": " + what;
    return false;
  }

  // At s_[pos_] == '%': appends the replacement of %NAME% (or one '%' for %%).
  bool replace(std::string* out, bool quoted) {
    // The name runs to the next '%'. It fails when there is no closing '%', when the name holds a
    // newline or a quote, or, in a bare word, when it holds any non-word character. So 'x %A B% y'
    // looks up "A B", but the same text unquoted fails. "%%" gives an empty name and one literal
    // '%'.
    size_t close = s_.find('%', pos_ + 1);
    std::string_view name = close == std::string_view::npos ? std::string_view() : s_.substr(pos_ + 1, close - pos_ - 1);
    bool bad = close == std::string_view::npos;
    for (char ch : name) {
      if (ch == '\n' || ch == '\'' || (!quoted && !IsWordChar(ch))) bad = true;
    }
    if (bad) return fail(line_, "'%' without its closing '%' (write %% for a percent sign)");
    pos_ = close + 1;
    if (name.empty()) {
      out->push_back('%');
      return true;
    }
    auto it = replacements_.find(name);
    if (it == replacements_.end()) return fail(line_, "unknown replacement %" + std::string(name) + "%");
    // The replacement is appended as is and never scanned again, so a '%' or quote inside it does
    // not change the tokens.
    out->append(it->second);
    return true;
  }

  // A doubled quote stands for one quote, so 'it''s' reads as it's. Newlines stay in the text and
  // are counted. An unclosed text is reported at the line of its opening quote.
  bool readQuoted(std::string* out) {
    int startLine = line_;
    ++pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\'') {
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\'') {
          out->push_back('\'');
          pos_ += 2;
          continue;
        }
        ++pos_;
        return true;
      }
      if (c == '%') {
        if (!replace(out, true)) return false;
        continue;
      }
      if (c == '\n') ++line_;
      out->push_back(c);
      ++pos_;
    }
    return fail(startLine, "quoted text without its closing quote");
  }

  // A braced word must close before any blank, '=', quote or second '{'. For example, "{a b}"
  // fails with "'{a' without its closing '}'".
  bool readBare(std::string* out) {
    bool braced = s_[pos_] == '{';
    if (braced) out->push_back(s_[pos_++]);
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (braced && c == '}') {
        out->push_back(c);
        ++pos_;
        return true;
      }
      if (!IsWordChar(c)) break;
      if (c == '%') {
        if (!replace(out, false)) return false;
        continue;
      }
      out->push_back(c);
      ++pos_;
    }
    if (braced) return fail(line_, "'" + *out + "' without its closing '}'");
    return true;
  }

  // Both s_ and replacements_ refer to the caller's data, which must outlive the Lexer.
  std::string_view s_;
  size_t pos_ = 0;
  int line_ = 1;
  const RegistryReplacements& replacements_;
  std::string error_;
};

// Only unquoted words count, and they are matched through RegistryNamesEqual.
bool IsKeyword(const Token& t, std::string_view word) {
  return t.kind == Token::Word && !t.quoted && RegistryNamesEqual(t.text, word);
}

std::string Describe(const Token& t) {
  switch (t.kind) {
    case Token::End: return "the end of the script";
    case Token::Equals: return "'='";
    case Token::Open: return "'{'";
    case Token::Close: return "'}'";
    case Token::Word: return "'" + t.text + "'";
  }
  return {};
}

class Parser {
 public:
  Parser(std::string_view text, const RegistryReplacements& replacements) : lex_(text, replacements) {}

  // Each root must be a root key known to RegistryRootName, followed by '{'. On failure, roots may
  // already hold earlier roots, so RegistryScript::parse passes a local vector and discards it.
  bool parse(std::vector<Node>* roots) {
    for (;;) {
      Token t;
      if (!take(&t)) return false;
      if (t.kind == Token::End) return true;
      if (t.kind != Token::Word) return fail(t.line, "expected a root key, found " + Describe(t));
      std::string_view root = RegistryRootName(t.text);
      if (root.empty()) return fail(t.line, "unknown root key '" + t.text + "'");
      Node node;
      node.name = std::string(root);
      node.line = t.line;
      Token open;
      if (!take(&open)) return false;
      if (open.kind != Token::Open) return fail(open.line, "expected '{' after " + node.name + ", found " + Describe(open));
      if (!parseBlock(&node, 1, true)) return false;
      roots->push_back(std::move(node));
    }
  }

  const std::string& error() const { return error_; }

 private:
  bool fail(int line, std::string what) {
    error_ = "line " + std::to_string(line) + ": " + what;
    return false;
  }

  // take hands out the token that peek stored, if there is one, before reading a new one. Lexer
  // errors are copied into error_ so that error() reports them the same way as parser errors.
  bool take(Token* t) {
    if (hasAhead_) {
      *t = std::move(ahead_);
      hasAhead_ = false;
      return true;
    }
    if (!lex_.next(t)) {
      error_ = lex_.error();
      return false;
    }
    return true;
  }

  bool peek(const Token** t) {
    if (!hasAhead_) {
      if (!lex_.next(&ahead_)) {
        error_ = lex_.error();
        return false;
      }
      hasAhead_ = true;
    }
    *t = &ahead_;
    return true;
  }

  // The children of `node` up to and including the closing brace.
  bool parseBlock(Node* node, int depth, bool isRoot) {
    for (;;) {
      Token t;
      if (!take(&t)) return false;
      if (t.kind == Token::Close) return true;
      if (t.kind == Token::End) return fail(node->line, "the block of '" + node->name + "' has no closing '}'");
      if (IsKeyword(t, "val")) {
        if (isRoot) return fail(t.line, "a root key cannot hold values");
        Token name;
        if (!take(&name)) return false;
        // An empty name, as in val '' = s 'x', is rejected.
        if (name.kind != Token::Word || name.text.empty()) return fail(name.line, "expected a value name after val, found " + Describe(name));
        std::string value;
        if (!parseAssignment(name.line, &value)) return false;
        node->values.emplace_back(std::move(name.text), std::move(value));
        continue;
      }
      Node child;
      // Roots sit at depth 1, so their direct children are at depth 2. parseNode checks the limit
      // against this value.
      if (!parseNode(std::move(t), &child, depth + 1)) return false;
      node->children.push_back(std::move(child));
    }
  }

  // NoRemove and ForceRemove may come in any order and may repeat, and they may not be combined.
  // After the name comes an optional "= s 'text'" default value and an optional block. A key with
  // no block has no children.
  bool parseNode(Token t, Node* node, int depth) {
    for (;;) {
      if (IsKeyword(t, "NoRemove")) {
        node->noRemove = true;
      } else if (IsKeyword(t, "ForceRemove")) {
        node->forceRemove = true;
      } else {
        break;
      }
      if (!take(&t)) return false;
    }
    if (node->noRemove && node->forceRemove) return fail(t.line, "a key cannot be both NoRemove and ForceRemove");
    if (t.kind != Token::Word) return fail(t.line, "expected a key name, found " + Describe(t));
    if (!IsValidRegistryKeyName(t.text)) return fail(t.line, "invalid key name '" + t.text + "'");
    if (depth >= kMaxRegistryDepth) return fail(t.line, "keys nested too deeply");
    node->name = std::move(t.text);
    node->line = t.line;
    const Token* next;
    if (!peek(&next)) return false;
    if (next->kind == Token::Equals) {
      Token eq;
      // This cannot fail, because peek has already filled the lookahead.
      take(&eq);
      std::string value;
      if (!parseTypedText(eq.line, &value)) return false;
      node->defaultValue = std::move(value);
      if (!peek(&next)) return false;
    }
    if (next->kind == Token::Open) {
      Token open;
      take(&open);
      // The same depth is passed on, and parseBlock adds one for each child.
      return parseBlock(node, depth, false);
    }
    return true;
  }

  // "= s 'text'" after a value name.
  bool parseAssignment(int line, std::string* value) {
    Token eq;
    if (!take(&eq)) return false;
    // When the text ends here, the caller's line is used, because the End token's line may lie far
    // below the place that is incomplete.
    if (eq.kind != Token::Equals) return fail(eq.kind == Token::End ? line : eq.line, "expected '=', found " + Describe(eq));
    return parseTypedText(eq.line, value);
  }

  // "s 'text'" after an equals sign.
  bool parseTypedText(int line, std::string* value) {
    Token type;
    if (!take(&type)) return false;
    if (type.kind != Token::Word || type.quoted) return fail(type.kind == Token::End ? line : type.line, "expected a value type, found " + Describe(type));
    // "s" is the only value type the script accepts.
    if (!RegistryNamesEqual(type.text, "s")) return fail(type.line, "unsupported value type '" + type.text + "' (only s, a string, is supported)");
    Token text;
    if (!take(&text)) return false;
    if (text.kind != Token::Word || !text.quoted) return fail(text.kind == Token::End ? type.line : text.line, "expected a quoted text, found " + Describe(text));
    *value = std::move(text.text);
    return true;
  }

  Lexer lex_;
  Token ahead_;
  bool hasAhead_ = false;
  std::string error_;
};

// ForceRemove deletes any existing key first, so afterwards the key holds only what the script
// gives it. Children are registered after the key's own values.
void Register(RegistryKey& parent, const Node& n) {
  if (n.forceRemove) parent.removeChild(n.name);
  RegistryKey& key = parent.createChild(n.name);
  if (n.defaultValue) key.setDefaultValue(*n.defaultValue);
  for (const auto& [name, value] : n.values) key.setValue(name, value);
  for (const Node& c : n.children) Register(key, c);
}

// A missing key means there is nothing to do. Children are unregistered before their parent, so a
// key emptied by that pass can then go. NoRemove keeps the key and its values but still lets its
// children be processed. Whether the key itself is removed depends only on whether it has children
// left, whatever values it still holds.
void Unregister(RegistryKey& parent, const Node& n) {
  RegistryKey* key = parent.child(n.name);
  if (!key) return;
  if (n.forceRemove) {
    parent.removeChild(n.name);
    return;
  }
  for (const Node& c : n.children) Unregister(*key, c);
  if (n.noRemove) return;
  for (const auto& v : n.values) key->removeValue(v.first);
  if (key->children().empty()) parent.removeChild(n.name);
}

}  // namespace

// Roots are cleared first, so a failed parse leaves an empty script. The error text is written
// only when a pointer is given.
HRESULT RegistryScript::parse(std::string_view text, const RegistryReplacements& replacements, std::string* error) {
  roots_.clear();
  Parser parser(text, replacements);
  std::vector<Node> roots;
  if (!parser.parse(&roots)) {
    if (error) *error = parser.error();
    return DISP_E_EXCEPTION;
  }
  roots_ = std::move(roots);
  return S_OK;
}

// Root keys are created when registering but never removed when unregistering. A root absent from
// the tree is skipped.
void RegistryScript::apply(RegistryKey& tree, bool unregister) const {
  for (const Node& root : roots_) {
    if (unregister) {
      RegistryKey* key = tree.child(root.name);
      if (!key) continue;
      for (const Node& c : root.children) Unregister(*key, c);
    } else {
      RegistryKey& key = tree.createChild(root.name);
      for (const Node& c : root.children) Register(key, c);
    }
  }
}

// A parse failure skips the file update. Otherwise the message comes from UpdateRegistryFile,
// since the change itself always returns S_OK.
HRESULT RunRegistryScript(std::string_view text, const RegistryReplacements& replacements, bool unregister,
                          std::string* error) {
  std::string message;
  RegistryScript script;
  HRESULT hr = script.parse(text, replacements, &message);
  if (SUCCEEDED(hr)) {
    hr = UpdateRegistryFile(RegistryFilePath(), [&](RegistryKey& tree) {
      script.apply(tree, unregister);
      return S_OK;
    }, &message);
  }
  if (FAILED(hr)) {
    if (error) *error = message;
    SetRegistryErrorText(message);
  }
  return hr;
}

// All usable scripts are applied in one read-change-write of the file. When registering, the first
// parse failure stops everything and nothing is written. When unregistering, scripts that fail to
// parse are skipped. For example, with A valid and B broken, registering returns B's error and
// writes nothing, while unregistering still removes what A describes.
HRESULT RunRegistryScripts(const std::vector<std::string_view>& texts, const RegistryReplacements& replacements,
                           bool unregister, std::string* error) {
  std::string message;
  std::vector<RegistryScript> scripts(texts.size());
  std::vector<bool> usable(texts.size(), false);
  HRESULT hr = S_OK;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string why;
    HRESULT parsed = scripts[i].parse(texts[i], replacements, &why);
    usable[i] = SUCCEEDED(parsed);
    if (FAILED(parsed) && !unregister && SUCCEEDED(hr)) {
      hr = parsed;
      message = why;
    }
  }
  if (SUCCEEDED(hr)) {
    hr = UpdateRegistryFile(RegistryFilePath(), [&](RegistryKey& tree) {
      for (size_t i = 0; i < scripts.size(); ++i)
        if (usable[i]) scripts[i].apply(tree, unregister);
      return S_OK;
    }, &message);
  }
  if (FAILED(hr)) {
    if (error) *error = message;
    SetRegistryErrorText(message);
  }
  return hr;
}

}  // namespace orin
