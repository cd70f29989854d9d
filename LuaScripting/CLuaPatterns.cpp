// Lua's pattern functions (string.find, match, gmatch and gsub) with a matcher
// the script watchdog can stop. The library's own matcher backtracks inside C,
// where no hook runs: a pattern such as string.rep(".-", 6) .. "b" over a few
// hundred bytes would hold the server for hours. This one follows the same
// rules and checks the watchdog every few thousand steps.
//
// Lua errors unwind with longjmp, so nothing here owns resources while a Lua
// function that can raise is called.

#include "LuaScripting/CLuaScripting.h"

#include <lua.hpp>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>

namespace Corvel3D {

namespace {

// Bounds the capture array in tMatchState; StartCapture raises an error before it would write
// entry 32.
constexpr int MAX_CAPTURES = 32;
// Limits nested Match calls, and with them the C stack used. With 200, the 201st nested call finds
// the counter at 0 and raises "pattern too complex". Plain characters and classes without a
// quantifier use no depth, because Match loops over them.
constexpr int MAX_DEPTH = 200;
// Both markers are negative so that they cannot be confused with a real capture length, which is 0
// or more.
constexpr ptrdiff_t CAPTURE_UNFINISHED = -1;
constexpr ptrdiff_t CAPTURE_POSITION = -2;
constexpr char ESCAPE = '%';
constexpr const char* SPECIALS = "^$*+?.([%-";
// Must stay a power of two: Step tests the low bits with a mask, so the check comes every 16384
// steps and still falls on a multiple when the unsigned counter wraps.
constexpr unsigned STEPS_PER_CHECK = 1u << 14;

// Plain data without destructors, so a Lua error may jump over it on the C stack, and gmatch can
// keep it in a userdata. The pointers refer to bytes owned by Lua strings, which must stay
// reachable while the state is used. Capture entries at or above m_iLevel hold nothing meaningful.
struct tMatchState {
  const char* m_pSource;
  const char* m_pSourceEnd;
  const char* m_pPatternEnd;
  lua_State* m_L;
  int m_iDepth;
  int m_iLevel;
  unsigned m_uiSteps;
  struct {
    const char* m_pInit;
    ptrdiff_t m_Length;
  } m_Captures[MAX_CAPTURES];
};

// Raises the watchdog's interrupt once it is set; no C++ object lives here.
void RaiseIfInterrupted(lua_State* L) {
  CLuaScripting* pHost = CLuaScripting::FromState(L);
  CScriptWatchdog& watchdog = pHost->GetScripting()->GetWatchdog();
  if (!watchdog.IsInterrupted())
    return;
  // The watchdog thread sets the flag before it arms the hook that keeps raising the
  // interrupt; seen in between, a pcall around this function would catch the error and the
  // call could end before the hook is armed. Arm it here too.
  pHost->RequestInterrupt();
  const char* message = watchdog.ReportTimeout(pHost->GetCurrentEnvironment(), "a string pattern function").c_str();
  // Lua takes its own copy of the text, so the error value does not depend on the watchdog's
  // string after the jump.
  lua_pushstring(L, message);
  lua_error(L);
}

// Called for every Match call, single-character test and byte scanned by %b, so that long loops
// which do not recurse are counted too.
void Step(tMatchState* ms) {
  if ((++ms->m_uiSteps & (STEPS_PER_CHECK - 1)) == 0)
    RaiseIfInterrupted(ms->m_L);
}

const char* Match(tMatchState* ms, const char* s, const char* p);

// Searches from the newest capture down, which makes brackets nest: in "((a)b)" the first ')'
// closes capture 1 and the second closes capture 0. Finished and position captures are passed
// over.
int CaptureToClose(tMatchState* ms) {
  int level = ms->m_iLevel;
  for (level--; level >= 0; level--)
    if (ms->m_Captures[level].m_Length == CAPTURE_UNFINISHED)
      return level;
  return luaL_error(ms->m_L, "invalid pattern capture");
}

// Turns the digit character into an index from 0: '1' gives 0, while '0' gives -1 and is refused,
// as is a capture still open at this point.
int CheckCapture(tMatchState* ms, int l) {
  l -= '1';
  if (l < 0 || l >= ms->m_iLevel || ms->m_Captures[l].m_Length == CAPTURE_UNFINISHED)
    return luaL_error(ms->m_L, "invalid capture index %%%d", l + 1);
  return l;
}

// Returns the position just after one single-character item, where a quantifier may stand: for
// "%a+" that is the '+', for "[a-z]*" the '*'.
const char* ClassEnd(tMatchState* ms, const char* p) {
  switch (*p++) {
    case ESCAPE:
      if (p == ms->m_pPatternEnd)
        luaL_error(ms->m_L, "malformed pattern (ends with '%%')");
      return p + 1;
    case '[':
      if (*p == '^')
        p++;
      // The body runs before the test for ']', so a ']' directly after '[' or '[^' is a member of
      // the set: "[]]" matches a closing bracket. An escaped "%]" is skipped the same way.
      do {
        if (p == ms->m_pPatternEnd)
          luaL_error(ms->m_L, "malformed pattern (missing ']')");
        if (*(p++) == ESCAPE && p < ms->m_pPatternEnd)
          p++;
      } while (*p != ']');
      return p + 1;
    default: return p;
  }
}

// An upper-case class letter negates the result, so %D matches what %d does not. A character that
// names no class stands for itself, which is how "%." matches a dot.
bool MatchClass(int c, int cl) {
  bool result;
  switch (tolower(cl)) {
    case 'a': result = isalpha(c); break;
    case 'c': result = iscntrl(c); break;
    case 'd': result = isdigit(c); break;
    case 'g': result = isgraph(c); break;
    case 'l': result = islower(c); break;
    case 'p': result = ispunct(c); break;
    case 's': result = isspace(c); break;
    case 'u': result = isupper(c); break;
    case 'w': result = isalnum(c); break;
    case 'x': result = isxdigit(c); break;
    case 'z': result = c == 0; break;  // kept by Lua 5.3 for old scripts
    default: return cl == c;
  }
  return isupper(cl) ? !result : result;
}

// p at the '[', ec at the closing ']'.
bool MatchBracketClass(int c, const char* p, const char* ec) {
  bool sig = true;
  if (*(p + 1) == '^') {
    sig = false;
    p++;
  }
  while (++p < ec) {
    if (*p == ESCAPE) {
      p++;
      if (MatchClass(c, static_cast<unsigned char>(*p)))
        return sig;
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      // A '-' makes a range if a character follows it before the closing bracket. In "[a-]"
      // nothing does, so 'a' and '-' are both taken literally.
      p += 2;
      if (static_cast<unsigned char>(*(p - 2)) <= c && c <= static_cast<unsigned char>(*p))
        return sig;
    } else if (static_cast<unsigned char>(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

// Tests one subject byte against the item from p up to ep. At the end of the subject nothing
// matches, not even '.', which is what stops the loops in MaxExpand and MinExpand.
bool SingleMatch(tMatchState* ms, const char* s, const char* p, const char* ep) {
  Step(ms);
  if (s >= ms->m_pSourceEnd)
    return false;
  const int c = static_cast<unsigned char>(*s);
  switch (*p) {
    case '.': return true;
    case ESCAPE: return MatchClass(c, static_cast<unsigned char>(*(p + 1)));
    case '[': return MatchBracketClass(c, p, ep - 1);
    default: return static_cast<unsigned char>(*p) == c;
  }
}

const char* MatchBalance(tMatchState* ms, const char* s, const char* p) {
  if (p >= ms->m_pPatternEnd - 1)
    luaL_error(ms->m_L, "malformed pattern (missing arguments to '%%b')");
  if (s >= ms->m_pSourceEnd || *s != *p)
    return nullptr;
  const char b = *p;
  const char e = *(p + 1);
  int open = 1;
  // For "%b()" on "(a(b)c)d" the count goes 1, 2, 1, 0 and the result points at the 'd'. The
  // closing character is tested first, so equal delimiters such as "%b''" end at the second quote.
  while (++s < ms->m_pSourceEnd) {
    Step(ms);
    if (*s == e) {
      if (--open == 0)
        return s + 1;
    } else if (*s == b) {
      open++;
    }
  }
  return nullptr;
}

// Greedy repetition: counts as many repeats as possible, then gives them back one at a time until
// the rest matches. For "a*ab" on "aab" it first takes two, fails on the remaining "b", and
// succeeds with one.
const char* MaxExpand(tMatchState* ms, const char* s, const char* p, const char* ep) {
  ptrdiff_t i = 0;
  while (SingleMatch(ms, s + i, p, ep))
    i++;
  while (i >= 0) {
    if (const char* res = Match(ms, s + i, ep + 1))
      return res;
    i--;
  }
  return nullptr;
}

// The shortest repetition: the rest of the pattern is tried first, and another byte is taken only
// after that fails.
const char* MinExpand(tMatchState* ms, const char* s, const char* p, const char* ep) {
  for (;;) {
    if (const char* res = Match(ms, s, ep + 1))
      return res;
    if (!SingleMatch(ms, s, p, ep))
      return nullptr;
    s++;
  }
}

const char* StartCapture(tMatchState* ms, const char* s, const char* p, ptrdiff_t what) {
  if (ms->m_iLevel >= MAX_CAPTURES)
    luaL_error(ms->m_L, "too many captures");
  ms->m_Captures[ms->m_iLevel].m_pInit = s;
  ms->m_Captures[ms->m_iLevel].m_Length = what;
  ms->m_iLevel++;
  const char* res = Match(ms, s, p);
  // A failed branch must give its slot back, or the alternative tried next by a caller would
  // number its captures wrongly.
  if (!res)
    ms->m_iLevel--;
  return res;
}

const char* EndCapture(tMatchState* ms, const char* s, const char* p) {
  const int l = CaptureToClose(ms);
  ms->m_Captures[l].m_Length = s - ms->m_Captures[l].m_pInit;
  const char* res = Match(ms, s, p);
  // Reopens the capture on failure, so that backtracking can close it at another position.
  if (!res)
    ms->m_Captures[l].m_Length = CAPTURE_UNFINISHED;
  return res;
}

const char* MatchCapture(tMatchState* ms, const char* s, int l) {
  l = CheckCapture(ms, l);
  const ptrdiff_t length = ms->m_Captures[l].m_Length;
  // The sign test keeps position captures, whose length is -2, from reaching memcmp; a back
  // reference to one fails to match.
  if (length >= 0 && ms->m_pSourceEnd - s >= length &&
      memcmp(ms->m_Captures[l].m_pInit, s, static_cast<size_t>(length)) == 0)
    return s + length;
  return nullptr;
}

// Returns the end of the match for the pattern from p on, or null. Items that need no backtracking
// advance s and p in the loop; captures and quantifiers call Match again for the rest, so a result
// from them is already final and leaves the loop.
const char* Match(tMatchState* ms, const char* s, const char* p) {
  if (ms->m_iDepth-- == 0)
    luaL_error(ms->m_L, "pattern too complex");
  Step(ms);
  for (;;) {
    if (p == ms->m_pPatternEnd)
      break;
    bool bDefault = false;
    switch (*p) {
      case '(':
        s = *(p + 1) == ')' ? StartCapture(ms, s, p + 2, CAPTURE_POSITION)
                            : StartCapture(ms, s, p + 1, CAPTURE_UNFINISHED);
        break;
      case ')': s = EndCapture(ms, s, p + 1); break;
      case '$':
        // A '$' is an anchor only as the last pattern character; elsewhere it is matched as an
        // ordinary one.
        if (p + 1 != ms->m_pPatternEnd) {
          bDefault = true;
          break;
        }
        s = s == ms->m_pSourceEnd ? s : nullptr;
        break;
      case ESCAPE:
        switch (*(p + 1)) {
          case 'b':
            s = MatchBalance(ms, s, p + 2);
            if (s) {
              p += 4;
              continue;
            }
            break;
          case 'f': {
            p += 2;
            if (*p != '[')
              luaL_error(ms->m_L, "missing '[' after '%%f' in pattern");
            const char* ep = ClassEnd(ms, p);
            // The frontier needs the previous byte outside the set and the current one inside,
            // with '\0' standing in beyond either end. "%f[%w]" on "hi you" therefore matches at
            // offsets 0 and 3.
            const int previous = s == ms->m_pSource ? '\0' : static_cast<unsigned char>(*(s - 1));
            const int current = s < ms->m_pSourceEnd ? static_cast<unsigned char>(*s) : '\0';
            if (!MatchBracketClass(previous, p, ep - 1) && MatchBracketClass(current, p, ep - 1)) {
              p = ep;
              continue;
            }
            s = nullptr;
            break;
          }
          case '0':
          case '1':
          case '2':
          case '3':
          case '4':
          case '5':
          case '6':
          case '7':
          case '8':
          case '9':
            s = MatchCapture(ms, s, static_cast<unsigned char>(*(p + 1)));
            if (s) {
              p += 2;
              continue;
            }
            break;
          default: bDefault = true; break;
        }
        break;
      default: bDefault = true; break;
    }
    if (!bDefault)
      break;
    const char* ep = ClassEnd(ms, p);
    if (!SingleMatch(ms, s, p, ep)) {
      // These quantifiers accept zero repeats, so the item is skipped and s stays. Reading *ep at
      // the pattern's end is fine, since Lua strings end with a zero byte.
      if (*ep == '*' || *ep == '?' || *ep == '-') {
        p = ep + 1;
        continue;
      }
      s = nullptr;
      break;
    }
    switch (*ep) {
      case '?': {
        // Tries the rest with the byte taken first; if that fails, s is unchanged and the loop
        // goes on without it.
        if (const char* res = Match(ms, s + 1, ep + 1)) {
          s = res;
          break;
        }
        p = ep + 1;
        continue;
      }
      // The first repeat has just been matched, so expansion starts one byte further on.
      case '+': s = MaxExpand(ms, s + 1, p, ep); break;
      case '*': s = MaxExpand(ms, s, p, ep); break;
      case '-': s = MinExpand(ms, s, p, ep); break;
      default:
        s++;
        p = ep;
        continue;
    }
    break;
  }
  // Gives the depth back on success and failure alike. A raised error skips this, which Reprepare
  // makes good before the next attempt.
  ms->m_iDepth++;
  return s;
}

void PushOneCapture(tMatchState* ms, int i, const char* s, const char* e) {
  // Without captures, index 0 means the whole match from s to e; this is why "%1" works in a gsub
  // replacement for a pattern with no brackets.
  if (i >= ms->m_iLevel) {
    if (i != 0)
      luaL_error(ms->m_L, "invalid capture index %%%d", i + 1);
    lua_pushlstring(ms->m_L, s, static_cast<size_t>(e - s));
    return;
  }
  const ptrdiff_t length = ms->m_Captures[i].m_Length;
  if (length == CAPTURE_UNFINISHED)
    luaL_error(ms->m_L, "unfinished capture");
  if (length == CAPTURE_POSITION)
    lua_pushinteger(ms->m_L, (ms->m_Captures[i].m_pInit - ms->m_pSource) + 1);
  else
    lua_pushlstring(ms->m_L, ms->m_Captures[i].m_pInit, static_cast<size_t>(length));
}

int PushCaptures(tMatchState* ms, const char* s, const char* e) {
  // A null s suppresses the whole match: find passes it because it returns the positions itself
  // and adds only explicit captures.
  const int count = (ms->m_iLevel == 0 && s) ? 1 : ms->m_iLevel;
  luaL_checkstack(ms->m_L, count, "too many captures");
  for (int i = 0; i < count; i++)
    PushOneCapture(ms, i, s, e);
  return count;
}

void Prepare(tMatchState* ms, lua_State* L, const char* s, size_t ls, const char* p, size_t lp) {
  ms->m_L = L;
  ms->m_iDepth = MAX_DEPTH;
  ms->m_pSource = s;
  ms->m_pSourceEnd = s + ls;
  ms->m_pPatternEnd = p + lp;
  ms->m_iLevel = 0;
  ms->m_uiSteps = 0;
}

// Runs before each starting position. The step counter is left alone, so many short attempts add
// up and still reach the watchdog check.
void Reprepare(tMatchState* ms) {
  ms->m_iLevel = 0;
  ms->m_iDepth = MAX_DEPTH;
}

// Relative string position: negative means from the end.
size_t StartPosition(lua_Integer position, size_t length) {
  if (position > 0)
    return static_cast<size_t>(position);
  if (position == 0)
    return 1;
  if (position < -static_cast<lua_Integer>(length))
    return 1;
  // The unsigned sum wraps to the right value: length 5 and position -2 give 4. Positions past the
  // end are returned as they are, so the caller has to check them.
  return length + static_cast<size_t>(position) + 1;
}

bool HasSpecials(const char* p, size_t lp) {
  size_t upto = 0;
  // strpbrk stops at a zero byte, so each zero-separated piece of the pattern is searched in turn.
  do {
    if (strpbrk(p + upto, SPECIALS))
      return true;
    upto += strlen(p + upto) + 1;  // embedded zeros
  } while (upto <= lp);
  return false;
}

const char* FindPlain(const char* s1, size_t l1, const char* s2, size_t l2) {
  if (l2 == 0)
    return s1;
  if (l2 > l1)
    return nullptr;
  l2--;
  // With l2 already reduced by one, l1 becomes the number of possible starting positions: "ll" in
  // "hello" leaves 4. memchr finds the first byte and memcmp compares the others.
  l1 -= l2;
  while (l1 > 0) {
    const auto* init = static_cast<const char*>(memchr(s1, *s2, l1));
    if (!init)
      return nullptr;
    init++;
    if (memcmp(init, s2 + 1, l2) == 0)
      return init - 1;
    l1 -= static_cast<size_t>(init - s1);
    s1 = init;
  }
  return nullptr;
}

int FindOrMatch(lua_State* L, bool bFind) {
  size_t ls = 0;
  size_t lp = 0;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  const size_t init = StartPosition(luaL_optinteger(L, 3, 1), ls);
  // A start just past the last byte is allowed, as an empty pattern can match there: find("abc",
  // "", 4) returns 4 and 3.
  if (init > ls + 1) {
    lua_pushnil(L);
    return 1;
  }
  if (bFind && (lua_toboolean(L, 4) || !HasSpecials(p, lp))) {
    if (const char* found = FindPlain(s + init - 1, ls - init + 1, p, lp)) {
      lua_pushinteger(L, static_cast<lua_Integer>(found - s) + 1);
      lua_pushinteger(L, static_cast<lua_Integer>(found - s + lp));
      return 2;
    }
  } else {
    tMatchState ms;
    const char* s1 = s + init - 1;
    const bool bAnchor = *p == '^';
    if (bAnchor) {
      p++;
      lp--;
    }
    Prepare(&ms, L, s, ls, p, lp);
    // The end of the subject is tried as a starting position too, so patterns that accept nothing
    // can match there. An anchored pattern gets one attempt.
    do {
      Reprepare(&ms);
      if (const char* e = Match(&ms, s1, p)) {
        if (bFind) {
          lua_pushinteger(L, static_cast<lua_Integer>(s1 - s) + 1);
          // The exclusive offset from 0 equals the inclusive position from 1: "l+" in "hello"
          // spans offsets 2 to 4 and gives 3 and 4.
          lua_pushinteger(L, static_cast<lua_Integer>(e - s));
          return PushCaptures(&ms, nullptr, nullptr) + 2;
        }
        return PushCaptures(&ms, s1, e);
      }
    } while (s1++ < ms.m_pSourceEnd && !bAnchor);
  }
  lua_pushnil(L);
  return 1;
}

int FindClosure(lua_State* L) { return FindOrMatch(L, true); }
int MatchClosure(lua_State* L) { return FindOrMatch(L, false); }

// The iterator's state: a userdata upvalue after the subject and pattern upvalues.
struct tGmatchState {
  const char* m_pSource;
  const char* m_pPattern;
  const char* m_pLastMatch;
  tMatchState m_Match;
};

int GmatchStep(lua_State* L) {
  auto* gm = static_cast<tGmatchState*>(lua_touserdata(L, lua_upvalueindex(3)));
  // The iterator may be called from another coroutine than the one that created it; results and
  // errors belong on the caller's stack.
  gm->m_Match.m_L = L;
  for (const char* src = gm->m_pSource; src <= gm->m_Match.m_pSourceEnd; src++) {
    Reprepare(&gm->m_Match);
    const char* e = Match(&gm->m_Match, src, gm->m_pPattern);
    // Refuses an empty match where the previous match ended; otherwise the iterator would return
    // the same place forever.
    if (e && e != gm->m_pLastMatch) {
      gm->m_pSource = gm->m_pLastMatch = e;
      return PushCaptures(&gm->m_Match, src, e);
    }
  }
  return 0;
}

int GmatchClosure(lua_State* L) {
  size_t ls = 0;
  size_t lp = 0;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  // Drops extra arguments so that subject, pattern and the userdata become upvalues 1, 2 and 3, as
  // GmatchStep expects.
  lua_settop(L, 2);
  auto* gm = static_cast<tGmatchState*>(lua_newuserdata(L, sizeof(tGmatchState)));
  Prepare(&gm->m_Match, L, s, ls, p, lp);
  gm->m_pSource = s;
  gm->m_pPattern = p;
  gm->m_pLastMatch = nullptr;
  lua_pushcclosure(L, GmatchStep, 3);  // the strings stay alive as upvalues
  return 1;
}

void AddString(tMatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  size_t l = 0;
  lua_State* L = ms->m_L;
  const char* news = lua_tolstring(L, 3, &l);
  for (size_t i = 0; i < l; i++) {
    if (news[i] != ESCAPE) {
      luaL_addchar(b, news[i]);
      continue;
    }
    i++;
    const char c = i < l ? news[i] : '\0';  // a '%' at the end is followed by nothing
    if (!isdigit(static_cast<unsigned char>(c))) {
      if (c != ESCAPE)
        luaL_error(L, "invalid use of '%c' in replacement string", ESCAPE);
      luaL_addchar(b, c);
    } else if (c == '0') {
      luaL_addlstring(b, s, static_cast<size_t>(e - s));
    } else {
      PushOneCapture(ms, c - '1', s, e);
      // A position capture is an integer, so it is converted to text. The original below it is
      // removed, leaving just the string on top for luaL_addvalue.
      luaL_tolstring(L, -1, nullptr);
      lua_remove(L, -2);
      luaL_addvalue(b);
    }
  }
}

void AddValue(tMatchState* ms, luaL_Buffer* b, const char* s, const char* e, int tr) {
  lua_State* L = ms->m_L;
  switch (tr) {
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      const int n = PushCaptures(ms, s, e);
      lua_call(L, n, 1);
      break;
    }
    case LUA_TTABLE:
      // A table is looked up with the first capture, or the whole match if there is none;
      // lua_gettable honours an __index metamethod.
      PushOneCapture(ms, 0, s, e);
      lua_gettable(L, 3);
      break;
    default: AddString(ms, b, s, e); return;
  }
  // False or nil from the function or table keeps the matched text unchanged; the match still
  // counts.
  if (!lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    lua_pushlstring(L, s, static_cast<size_t>(e - s));
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  luaL_addvalue(b);
}

int GsubClosure(lua_State* L) {
  size_t srcl = 0;
  size_t lp = 0;
  const char* src = luaL_checklstring(L, 1, &srcl);
  const char* p = luaL_checklstring(L, 2, &lp);
  const char* lastmatch = nullptr;
  const int tr = lua_type(L, 3);
  // The default is the largest possible number of matches: an empty pattern matches before each
  // byte and at the end, so "abc" gives 4.
  const lua_Integer max_s = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
  const bool bAnchor = *p == '^';
  lua_Integer n = 0;
  luaL_argcheck(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                "string/function/table expected");
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  if (bAnchor) {
    p++;
    lp--;
  }
  tMatchState ms;
  Prepare(&ms, L, src, srcl, p, lp);
  while (n < max_s) {
    Reprepare(&ms);
    const char* e = Match(&ms, src, p);
    // An empty match at the end of the previous one is refused, and the next branch copies a byte
    // to move on. Replacing "" by "-" in "abc" thus gives "-a-b-c-".
    if (e && e != lastmatch) {
      n++;
      AddValue(&ms, &b, src, e, tr);
      src = lastmatch = e;
    } else if (src < ms.m_pSourceEnd) {
      luaL_addchar(&b, *src++);
    } else {
      break;
    }
    if (bAnchor)
      break;
  }
  // Copies what is left of the subject when the limit or an anchor ended the loop early.
  luaL_addlstring(&b, src, static_cast<size_t>(ms.m_pSourceEnd - src));
  luaL_pushresult(&b);
  lua_pushinteger(L, n);
  return 2;
}

}  // namespace

void InstallPatternFunctions(lua_State* L) {
  if (lua_getglobal(L, LUA_STRLIBNAME) != LUA_TTABLE) {
    lua_pop(L, 1);
    return;
  }
  const luaL_Reg functions[] = {{"find", FindClosure},
                                {"match", MatchClosure},
                                {"gmatch", GmatchClosure},
                                {"gsub", GsubClosure},
                                {nullptr, nullptr}};
  // Overwrites the entries in the library table itself, which the standard string metatable also
  // uses, so s:find(p) gets these functions too. The originals are not kept as upvalues.
  luaL_setfuncs(L, functions, 0);
  lua_pop(L, 1);
}

}  // namespace Corvel3D
