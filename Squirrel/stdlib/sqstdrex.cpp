// Regular expression engine of the string library.
//
// Matching is deliberately non-backtracking: a repeated single element stops as soon as what
// follows it matches, `?` takes its element when it can, an
// alternation commits to the first alternative that matches, and only repeated groups give
// back iterations. Scripts rely on these results, so they are kept on purpose.
#include "sqstdlib.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

enum NodeType { N_CHAR, N_ANY, N_CLASS, N_BOL, N_EOL, N_WORDB, N_NWORDB, N_GROUP };

struct Node;
using Seq = std::vector<Node*>;

struct Node {
  NodeType type = N_CHAR;
  unsigned char ch = 0;
  bool negated = false;
  bool set[256] = {};
  int capture = -1;  // group capture index
  std::vector<Seq> alts;
  int qmin = 1, qmax = 1;  // qmax -1 = unbounded
  bool quantified = false;
};

bool ClassChar(int cls, unsigned char c) {
  switch (cls) {
    case 'a': return isalpha(c);
    case 'A': return !isalpha(c);
    case 'w': return isalnum(c) || c == '_';
    case 'W': return !isalnum(c) && c != '_';
    case 's': return isspace(c);
    case 'S': return !isspace(c);
    case 'd': return isdigit(c);
    case 'D': return !isdigit(c);
    case 'x': return isxdigit(c);
    case 'X': return !isxdigit(c);
    case 'c': return iscntrl(c);
    case 'C': return !iscntrl(c);
    case 'p': return ispunct(c);
    case 'P': return !ispunct(c);
    case 'l': return islower(c);
    case 'u': return isupper(c);
    default: return false;
  }
}

bool IsClassLetter(int c) { return strchr("aAwWsSdDxXcCpPlu", c) != nullptr && c != 0; }

}  // namespace

struct SQRex {
  std::vector<std::unique_ptr<Node>> nodes;
  Node* root = nullptr;
  int ncaptures = 1;
  std::vector<SQRexMatch> matches;
  const char* bol = nullptr;
  const char* eol = nullptr;
  std::string error;

  Node* NewNode(NodeType t) {
    nodes.push_back(std::make_unique<Node>());
    nodes.back()->type = t;
    return nodes.back().get();
  }

  // --- parser ---------------------------------------------------------------------------
  const char* p = nullptr;
  int depth = 0;

  [[noreturn]] void Fail(const char* msg) { throw std::string(msg); }

  unsigned char EscapeChar(unsigned char c) {
    switch (c) {
      case 't': return '\t';
      case 'n': return '\n';
      case 'r': return '\r';
      case 'f': return '\f';
      case 'v': return '\v';
      default: return c;
    }
  }

  void ParseClass(Node* n) {
    // p is after '['
    if (*p == '^') {
      n->negated = true;
      p++;
    }
    if (*p == ']')
      Fail("empty class");
    bool any = false;
    while (*p != ']') {
      if (*p == 0)
        Fail("letter expected");
      unsigned char first;
      if (*p == '\\') {
        p++;
        if (*p == 0)
          Fail("letter expected for argument of escape sequence");
        unsigned char e = (unsigned char)*p++;
        if (IsClassLetter(e)) {
          for (int c = 0; c < 256; c++)
            if (ClassChar(e, (unsigned char)c))
              n->set[c] = true;
          any = true;
          continue;
        }
        first = EscapeChar(e);
      } else {
        first = (unsigned char)*p++;
      }
      if (*p == '-' && p[1] != ']' && p[1] != 0) {
        p++;
        unsigned char last;
        if (*p == '\\') {
          p++;
          if (*p == 0)
            Fail("letter expected for argument of escape sequence");
          last = EscapeChar((unsigned char)*p++);
        } else {
          last = (unsigned char)*p++;
        }
        if (last < first)
          Fail("invalid range");
        for (int c = first; c <= last; c++)
          n->set[c] = true;
      } else if (*p == '-' && p[1] == ']') {
        Fail("invalid range");
      } else {
        n->set[first] = true;
      }
      any = true;
    }
    if (!any)
      Fail("empty class");
    p++;
  }

  int ParseNumber() {
    if (!isdigit((unsigned char)*p))
      Fail("number expected");
    int n = 0;
    while (isdigit((unsigned char)*p)) {
      n = n * 10 + (*p - '0');
      if (n > 0xFFFF)
        Fail("number too large");
      p++;
    }
    return n;
  }

  Node* ParseAtom() {
    Node* n = nullptr;
    switch (*p) {
      case '(': {
        p++;
        if (++depth > 100)
          Fail("expression too complex");
        n = NewNode(N_GROUP);
        if (p[0] == '?' && p[1] == ':') {
          p += 2;
        } else {
          n->capture = ncaptures++;
        }
        ParseAlternatives(n);
        if (*p != ')')
          Fail("expected paren");
        p++;
        depth--;
        break;
      }
      case '[':
        p++;
        n = NewNode(N_CLASS);
        ParseClass(n);
        break;
      case '.':
        p++;
        n = NewNode(N_ANY);
        break;
      case '^':
        p++;
        n = NewNode(N_BOL);
        return n;
      case '$':
        p++;
        n = NewNode(N_EOL);
        return n;
      case '\\': {
        p++;
        if (*p == 0)
          Fail("letter expected for argument of escape sequence");
        unsigned char e = (unsigned char)*p++;
        if (e == 'b')
          return NewNode(N_WORDB);
        if (e == 'B')
          return NewNode(N_NWORDB);
        if (IsClassLetter(e)) {
          n = NewNode(N_CLASS);
          for (int c = 0; c < 256; c++)
            if (ClassChar(e, (unsigned char)c))
              n->set[c] = true;
        } else {
          n = NewNode(N_CHAR);
          n->ch = EscapeChar(e);
        }
        break;
      }
      case '*':
      case '+':
      case '?':
      case '{':
      case ')':
      case '|': Fail("unexpected character");
      default:
        n = NewNode(N_CHAR);
        n->ch = (unsigned char)*p++;
        break;
    }
    // quantifier
    switch (*p) {
      case '*':
        n->qmin = 0;
        n->qmax = -1;
        n->quantified = true;
        p++;
        break;
      case '+':
        n->qmin = 1;
        n->qmax = -1;
        n->quantified = true;
        p++;
        break;
      case '?':
        n->qmin = 0;
        n->qmax = 1;
        n->quantified = true;
        p++;
        break;
      case '{': {
        p++;
        n->qmin = ParseNumber();
        n->qmax = n->qmin;
        if (*p == ',') {
          p++;
          if (*p == '}')
            n->qmax = -1;
          else
            n->qmax = ParseNumber();
        }
        if (*p != '}')
          Fail(", or } expected");
        p++;
        n->quantified = true;
        break;
      }
      default: break;
    }
    if (n->quantified && (*p == '*' || *p == '+' || *p == '?' || *p == '{'))
      Fail("unexpected character");
    return n;
  }

  void ParseAlternatives(Node* g) {
    g->alts.emplace_back();
    for (;;) {
      if (*p == 0 || *p == ')')
        return;
      if (*p == '|') {
        p++;
        g->alts.emplace_back();
        continue;
      }
      g->alts.back().push_back(ParseAtom());
    }
  }

  bool Compile(const char* pattern) {
    try {
      p = pattern;
      if (*p == 0)
        Fail("empty expression");
      root = NewNode(N_GROUP);
      root->capture = 0;
      ParseAlternatives(root);
      if (*p == ')')
        Fail("unexpected character");
      if (root->alts.size() == 1 && root->alts[0].size() == 1 && root->alts[0][0]->type == N_BOL)
        Fail("unexpected character");
      matches.assign((size_t)ncaptures, SQRexMatch{nullptr, 0});
      return true;
    } catch (std::string& e) {
      error = e;
      return false;
    }
  }

  // --- matcher --------------------------------------------------------------------------
  int steps = 0;

  bool MatchOne(const Node* n, const char* s) const {
    if (s >= eol)
      return false;
    unsigned char c = (unsigned char)*s;
    switch (n->type) {
      case N_CHAR: return c == n->ch;
      case N_ANY: return true;
      case N_CLASS: return n->set[c] != n->negated;
      default: return false;
    }
  }

  static bool IsWord(unsigned char c) { return isalnum(c) || c == '_'; }

  // What follows a group once it has matched: the rest of the enclosing sequences, innermost
  // first. A repetition at the end of a group stops on the element after the group.
  struct Follow {
    const Seq* seq;
    size_t i;
    const Follow* up;
  };
  static const Node* NextNode(const Seq& seq, size_t i, const Follow* follow) {
    if (i + 1 < seq.size())
      return seq[i + 1];
    for (const Follow* f = follow; f; f = f->up) {
      if (f->i < f->seq->size())
        return (*f->seq)[f->i];
    }
    return nullptr;
  }

  // Probes whether what follows the enclosing groups matches at s; captures stay unchanged.
  bool RestMatches(const Follow* follow, const char* s) {
    if (!follow)
      return true;
    std::vector<SQRexMatch> saved = matches;
    const char* r = MatchSeq(*follow->seq, follow->i, s, follow->up);
    bool ok = r && RestMatches(follow->up, r);
    matches = saved;
    return ok;
  }

  const char* MatchGroupOnce(const Node* g, const char* s, const Follow* follow) {
    for (const Seq& alt : g->alts) {
      const char* r = MatchSeq(alt, 0, s, follow);
      if (r) {
        if (g->capture >= 0)
          matches[(size_t)g->capture] = SQRexMatch{s, (SQInteger)(r - s)};
        return r;
      }
    }
    return nullptr;
  }

  // Matches a single (possibly quantified, non-group-quantified) node.
  const char* MatchNode(const Node* n, const char* s, const Node* next, const Follow* follow) {
    if (++steps > 5000000)
      return nullptr;
    switch (n->type) {
      case N_BOL: return s == bol ? s : nullptr;
      case N_EOL: return s == eol ? s : nullptr;
      case N_WORDB:
      case N_NWORDB: {
        bool before = s > bol && IsWord((unsigned char)s[-1]);
        bool after = s < eol && IsWord((unsigned char)*s);
        bool atb = before != after;
        return (atb == (n->type == N_WORDB)) ? s : nullptr;
      }
      case N_GROUP: {
        if (!n->quantified)
          return MatchGroupOnce(n, s, follow);
        // quantified group probed as a following element: greedy, no give back
        int cnt = 0;
        const char* q = s;
        while (n->qmax < 0 || cnt < n->qmax) {
          const char* r = MatchGroupOnce(n, q, follow);
          if (!r || r == q)
            break;
          q = r;
          cnt++;
        }
        return cnt >= n->qmin ? q : nullptr;
      }
      default: break;
    }
    if (!n->quantified)
      return MatchOne(n, s) ? s + 1 : nullptr;
    if (n->qmin == 0 && n->qmax == 1)
      return MatchOne(n, s) ? s + 1 : s;
    int cnt = 0;
    const char* q = s;
    for (;;) {
      if (cnt >= n->qmin && next) {
        std::vector<SQRexMatch> saved = matches;
        const char* probe = MatchNode(next, q, nullptr, nullptr);
        matches = saved;
        if (probe)
          break;
      }
      if (n->qmax >= 0 && cnt >= n->qmax)
        break;
      if (!MatchOne(n, q))
        break;
      q++;
      cnt++;
    }
    return cnt >= n->qmin ? q : nullptr;
  }

  const char* MatchSeq(const Seq& seq, size_t i, const char* s, const Follow* follow) {
    while (i < seq.size()) {
      const Node* n = seq[i];
      const Follow after{&seq, i + 1, follow};
      if (n->type == N_GROUP && n->quantified) {
        std::vector<const char*> pos{s};
        std::vector<std::vector<SQRexMatch>> caps{matches};
        const char* q = s;
        int cnt = 0;
        while (n->qmax < 0 || cnt < n->qmax) {
          const char* r = MatchGroupOnce(n, q, &after);
          if (!r || r == q)
            break;
          q = r;
          cnt++;
          pos.push_back(q);
          caps.push_back(matches);
        }
        // give back iterations until the rest matches, the rest beyond this group included
        for (int k = cnt; k >= n->qmin; k--) {
          matches = caps[(size_t)k];
          const char* r = MatchSeq(seq, i + 1, pos[(size_t)k], follow);
          if (r && (k == n->qmin || RestMatches(follow, r)))
            return r;
        }
        return nullptr;
      }
      s = MatchNode(n, s, NextNode(seq, i, follow), &after);
      if (!s)
        return nullptr;
      i++;
    }
    return s;
  }

  const char* MatchAt(const char* s) {
    for (auto& m : matches)
      m = SQRexMatch{nullptr, 0};
    steps = 0;
    return MatchGroupOnce(root, s, nullptr);
  }
};

SQRex* sqstd_rex_compile(const SQChar* pattern, const SQChar** error) {
  SQRex* r = new SQRex();
  if (!r->Compile(pattern)) {
    static thread_local std::string lasterr;
    lasterr = r->error;
    if (error)
      *error = lasterr.c_str();
    delete r;
    return nullptr;
  }
  return r;
}

void sqstd_rex_free(SQRex* exp) { delete exp; }

SQBool sqstd_rex_match(SQRex* exp, const SQChar* text) {
  exp->bol = text;
  exp->eol = text + strlen(text);
  const char* r = exp->MatchAt(text);
  return r && r == exp->eol ? SQTrue : SQFalse;
}

SQBool sqstd_rex_searchrange(SQRex* exp, const SQChar* text_begin, const SQChar* text_end, const SQChar** out_begin,
                             const SQChar** out_end) {
  exp->eol = text_end;
  if (!exp->bol || exp->bol > text_begin)
    exp->bol = text_begin;
  for (const char* s = text_begin; s < text_end; s++) {
    const char* r = exp->MatchAt(s);
    if (r) {
      if (out_begin)
        *out_begin = s;
      if (out_end)
        *out_end = r;
      return SQTrue;
    }
  }
  return SQFalse;
}

SQBool sqstd_rex_search(SQRex* exp, const SQChar* text, const SQChar** out_begin, const SQChar** out_end) {
  exp->bol = text;
  return sqstd_rex_searchrange(exp, text, text + strlen(text), out_begin, out_end);
}

SQInteger sqstd_rex_getsubexpcount(SQRex* exp) { return exp->ncaptures; }

SQBool sqstd_rex_getsubexp(SQRex* exp, SQInteger n, SQRexMatch* subexp) {
  if (n < 0 || n >= exp->ncaptures)
    return SQFalse;
  *subexp = exp->matches[(size_t)n];
  return SQTrue;
}
