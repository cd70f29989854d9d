// Single-pass compiler: recursive descent parser emitting stack-machine bytecode.
#include "sqcompiler.h"

#include "sqlexer.h"
#include "sqopcodes.h"
#include "sqvm.h"

#include <unordered_map>

namespace {

// Upper bound for the shared nesting counter, which keeps deeply nested source from exhausting the
// C++ stack of this recursive parser. Statement, Expression, Unary and Factor each add one while
// active, so a pair of parentheses costs three (Expression, Unary, Factor) and roughly two hundred
// nested pairs reach the limit.
constexpr int kMaxNesting = 600;

// A named stack slot of the function being compiled. The slot is a position in the frame, while
// info indexes the debug entry in _localvarinfos whose endop is filled in when the scope closes.
// captured is set by FindOuter once an inner function refers to the slot, and makes EndScope emit
// a CLOSE.
struct Local {
  std::string name;
  SQInteger slot;
  bool captured;
  SQInteger info;
};

// Jump bookkeeping for one open loop or switch. depth and ntraps record the stack height and
// active try count on entry, so a break or continue knows how much to undo before it jumps. The
// two vectors hold the positions of jumps whose targets become known when the construct ends.
struct LoopCtx {
  bool isswitch;
  SQInteger depth;
  SQInteger ntraps;
  std::vector<SQInteger> breaks;
  std::vector<SQInteger> continues;
};

// Compile-time state of one function. It lives on the C++ stack while that function is parsed, and
// parent links to the enclosing one so that captured names can be looked up outwards. protoref
// owns the prototype and proto is a plain alias to it, so an exception during parsing releases a
// half-built prototype.
struct FuncState {
  FuncState* parent = nullptr;
  SQFunctionProto* proto = nullptr;
  SQObjectPtr protoref;
  std::vector<Local> locals;
  // Simulated height of the operand stack at the current position. Locals live on the same stack,
  // so this is also the slot the next pushed value gets. Each emitted instruction must report its
  // exact effect, or later locals would be given wrong slots.
  SQInteger depth = 0;
  SQInteger maxdepth = 0;
  std::unordered_map<std::string, SQInteger> strlits;
  std::unordered_map<SQInteger, SQInteger> intlits;
  std::vector<LoopCtx> loops;
  SQInteger ntraps = 0;
  std::vector<std::string> outernames;
  SQInteger lasttarget = -1;  // highest code position a jump lands on
  // the last comparison BinLevel emitted: its position and where its operands begin
  SQInteger cmpat = -1, cmpleft = -1, cmpright = -1;
};

// Where the value of a parsed expression currently is. E_EXPR is already on the stack; E_LOCAL,
// E_OUTER and E_VAR have emitted nothing and keep a slot, outer index or name literal in idx;
// E_OBJ has object and key on the stack; E_OBJK has the object there and the key's literal index
// in idx. Holding back the read lets the same parse serve as load, assignment target, callee or
// delete operand.
enum EKind { E_EXPR, E_LOCAL, E_OUTER, E_VAR, E_OBJ, E_OBJK };
struct ExpState {
  EKind k = E_EXPR;
  SQInteger idx = 0;
  // isbase marks access that started from `base`, so that a call passes the current `this` rather
  // than the base class. wascall marks a value that came straight from a call, which
  // ReturnStatement needs to recognise a tail call.
  bool isbase = false;
  bool wascall = false;
};

// Turns source text into a function prototype in one pass: parse methods read tokens and emit
// instructions at once, with no syntax tree. Expression methods return an ExpState that the caller
// either loads through Materialize or turns into a store. Emitters write into the function _fs
// points to, and FunctionExpr swaps _fs while it compiles a body. Because code is final as soon as
// it is written, forward jumps are patched later and fused instructions are made by rewriting the
// tail of the code.
class Compiler {
public:
  Compiler(SQVM* vm, const std::string& src, const std::string& name) : _vm(vm), _lex(src), _sourcename(name) {}

  // Compiles the whole script as a function named "main" with `this` in slot 0 and `vargv` in slot
  // 1. The parameters are added before _fs is set, which is why those helpers take the function
  // state as an argument. out is assigned last, so a compile error leaves the caller's object
  // unchanged.
  void Compile(SQObjectPtr& out) {
    FuncState fs;
    NewProto(fs, nullptr);
    fs.proto->_name = MakeStr("main");
    AddParam(fs, "this");
    fs.proto->_varparams = true;
    DeclareLocal(fs, "vargv");
    _fs = &fs;
    Lex();
    while (_lex._token != TK_EOF) {
      Statement();
      // A statement that ended in a closing brace or has already consumed its semicolon needs no
      // separator. Others must be followed by a semicolon, a newline or another token accepted by
      // IsEndOfStatement.
      if (_lex._prevtoken != '}' && _lex._prevtoken != ';')
        OptionalSemicolon();
    }
    Emit(OP_RETURN, 0, 0, 0);
    Finish(fs);
    out = fs.protoref;
  }

private:
  SQVM* _vm;
  SQLexer _lex;
  std::string _sourcename;
  FuncState* _fs = nullptr;
  SQInteger _lastline = 1;
  SQInteger _tokline = 1;
  int _nesting = 0;

  // Counts nesting for as long as the guard is in scope, so early returns in the parse methods
  // still lower the count.
  struct NestGuard {
    Compiler* c;
    explicit NestGuard(Compiler* cc) : c(cc) {
      if (++c->_nesting > kMaxNesting)
        c->Error("expression too deeply nested");
    }
    ~NestGuard() { --c->_nesting; }
  };

  [[noreturn]] void Error(const std::string& m) { _lex.Error(m); }

  SQObjectPtr MakeStr(const std::string& s) { return _vm->ss()->MakeString(s); }

  // Advances by one token. The parser is one token ahead of the code it emits, so the line of the
  // token just consumed is saved in _lastline before the next one is read, and Emit stamps
  // instructions with it. Without this, the last instruction of a line would be attributed to the
  // line of the lookahead token.
  void Lex() {
    _lastline = _tokline;
    _lex.Lex();
    _tokline = _lex._currentline;
  }

  std::string TokenName(SQInteger tok) {
    switch (tok) {
      case TK_IDENTIFIER: return "IDENTIFIER";
      case TK_STRING_LITERAL: return "STRING_LITERAL";
      case TK_INTEGER: return "INTEGER";
      case TK_FLOAT: return "FLOAT";
      default: break;
    }
    if (tok < 256)
      return std::string(1, (char)tok);
    return "token";
  }

  void Expect(SQInteger tok) {
    if (_lex._token != tok) {
      if (tok == TK_IDENTIFIER && _lex._token == TK_CONSTRUCTOR) {
        // `constructor` is accepted where a member name is expected
      } else {
        Error("expected '" + TokenName(tok) + "'");
      }
    }
    Lex();
  }

  // Returns the name and moves past it. The text is copied before Lex because the lexer reuses
  // _svalue for the next token. The `constructor` keyword also counts as a name here, so it can be
  // used as a member.
  std::string ExpectId() {
    if (_lex._token != TK_IDENTIFIER && _lex._token != TK_CONSTRUCTOR)
      Error("expected 'IDENTIFIER'");
    std::string s = _lex._token == TK_CONSTRUCTOR ? "constructor" : _lex._svalue;
    Lex();
    return s;
  }

  // A newline before the current token ends a statement, as do the tokens that can close the
  // surrounding construct. None of them is consumed here.
  bool IsEndOfStatement() {
    SQInteger t = _lex._token;
    return _lex._nlbefore || t == TK_EOF || t == '}' || t == ';' || t == TK_CASE || t == TK_DEFAULT;
  }

  void OptionalSemicolon() {
    if (_lex._token == ';') {
      Lex();
      return;
    }
    if (!IsEndOfStatement())
      Error("end of statement expected (; or lf)");
  }

  // --- code emission ----------------------------------------------------------------------

  void NewProto(FuncState& fs, FuncState* parent) {
    fs.parent = parent;
    fs.proto = new SQFunctionProto();
    fs.protoref = SQObjectPtr(fs.proto);
    fs.proto->_sourcename = MakeStr(_sourcename);
  }

  // Tracks the stack height and its peak. Finish sizes the frame from the peak, so code that
  // changes the stack without passing through Emit or Adj would leave the frame size wrong.
  void Adj(SQInteger d) {
    _fs->depth += d;
    if (_fs->depth > _fs->maxdepth)
      _fs->maxdepth = _fs->depth;
  }

  // Appends one instruction with its line and stack effect, and returns its position for later
  // patching. a is stored in 16 bits and b in 32, so operands must fit those widths.
  SQInteger Emit(SQOpcode op, SQInteger a, SQInteger b, SQInteger delta) {
    SQInstruction i;
    i.op = (unsigned short)op;
    i.a = (unsigned short)a;
    i.b = (int)b;
    // These opcodes each get their own cache entry. c holds the entry's number counted from one,
    // so the first instruction that needs a cache gets 1.
    if (op == OP_GETK || op == OP_PREPCALLK || op == OP_GETVAR || op == OP_SETVAR || op == OP_CMPSETV) {
      _fs->proto->_caches.emplace_back();
      i.c = (int)_fs->proto->_caches.size();
    }
    _fs->proto->_instructions.push_back(i);
    _fs->proto->_lines.push_back((int)_lastline);
    Adj(delta);
    return (SQInteger)_fs->proto->_instructions.size() - 1;
  }

  SQInteger PC() const { return (SQInteger)_fs->proto->_instructions.size(); }
  // Offsets are relative to the instruction after the jump: a jump at 5 to target 9 stores 3. The
  // target also raises lasttarget, which the fusing code consults before it rewrites the tail. A
  // jump landing in the middle of a rewritten group would otherwise enter code that no longer
  // exists.
  void PatchJump(SQInteger at, SQInteger target) {
    _fs->proto->_instructions[(size_t)at].b = (int)(target - (at + 1));
    if (target > _fs->lasttarget)
      _fs->lasttarget = target;
  }
  // Discards the value of an expression statement, folding the pop into a preceding
  // local store or increment when no jump lands between them.
  void EmitPopValue() {
    auto& code = _fs->proto->_instructions;
    // When a jump lands on the current position, another path arrives here with its own value on
    // the stack. Altering the last instruction would drop the push on one path only, so a real POP
    // is emitted instead.
    if (!code.empty() && _fs->lasttarget != PC()) {
      SQInstruction& last = code.back();
      if (last.op == OP_SETLOCAL) {
        last.op = OP_SETLOCALP;
        Adj(-1);
        return;
      }
      if (last.op == OP_INCL && !(last.a & INC_NOPUSH)) {
        last.a |= INC_NOPUSH;
        Adj(-1);
        return;
      }
      // Here d >= 0 means the instruction already stores its result in a local, and a says whether
      // it also pushes it. For `x = y + 1;` the code shrinks from GETLOCAL, LOADINT, ADD,
      // SETLOCAL, POP to one ADDLI with b = y, c = 1, d = x and a = 0.
      if (IsFusedLocalArith(last.op) && last.d >= 0 && last.a) {
        last.a = 0;
        Adj(-1);
        return;
      }
      if (last.op == OP_ARITHL && !(last.a & ARITHL_NOPUSH)) {
        last.a |= ARITHL_NOPUSH;
        Adj(-1);
        return;
      }
    }
    Emit(OP_POP, 0, 0, -1);
  }
  SQInteger EmitJump(SQOpcode op, SQInteger delta) { return Emit(op, 0, 0, delta); }

  // --- fused instructions -------------------------------------------------------------------
  // The stack machine spends most of its time moving operands; these rewrite the few shapes
  // that dominate loops and arithmetic into single instructions. A group is only rewritten
  // when no jump lands inside it (a jump to its first instruction is fine: the fused form
  // starts there and does the same work).

  static bool IsFusedLocalArith(unsigned short op) {
    return op == OP_ADDLL || op == OP_ADDLI || op == OP_SUBLL || op == OP_SUBLI || op == OP_MULLL || op == OP_MULLI;
  }
  static bool FitsSlot(SQInteger idx) { return idx >= 0 && idx <= INT32_MAX; }
  // True when the code from `at` on only loads locals and constants and applies bitwise
  // operators: it cannot call a function or a metamethod, nor jump.
  bool RunsNoScript(SQInteger at) const {
    const auto& code = _fs->proto->_instructions;
    if (at >= (SQInteger)code.size())
      return false;
    for (size_t i = (size_t)at; i < code.size(); i++) {
      switch (code[i].op) {
        case OP_LOADNULL:
        case OP_LOADBOOL:
        case OP_LOADINT:
        case OP_LOADK:
        case OP_GETLOCAL:
        case OP_BITW:
        case OP_BITWLL:
        case OP_BITWLI:
        case OP_BITWSL:
        case OP_BITWSI: break;
        default: return false;
      }
    }
    return true;
  }
  bool IsOperand(SQInteger at, bool allowint) const {
    const SQInstruction& i = _fs->proto->_instructions[(size_t)at];
    return i.op == OP_GETLOCAL || (allowint && i.op == OP_LOADINT);
  }
  // True when the code from `at` on and the instruction about to be emitted share one line, so
  // fusing them changes neither error lines nor the line events a debug hook sees.
  bool SameLine(SQInteger at) const {
    const auto& lines = _fs->proto->_lines;
    for (size_t i = (size_t)at; i < lines.size(); i++) {
      if (lines[i] != (int)_lastline)
        return false;
    }
    return true;
  }
  // Drops the code from `at` on, keeping the line table in step.
  void TruncateCode(SQInteger at) {
    _fs->proto->_instructions.resize((size_t)at);
    _fs->proto->_lines.resize((size_t)at);
  }

  // Emits GETK or PREPCALLK (member `key` of the object on the stack top), reading the object
  // straight from its local when the code just loaded it with GETLOCAL.
  void EmitMemberOp(SQOpcode op, SQInteger key, SQInteger delta) {
    auto& code = _fs->proto->_instructions;
    SQInteger at = PC() - 1;
    // A jump to the GETLOCAL itself is allowed, since the fused instruction takes over that
    // position. A later target would be lost with the removed code, so it blocks the rewrite.
    if (at >= 0 && code[(size_t)at].op == OP_GETLOCAL && _fs->lasttarget <= at && SameLine(at)) {
      SQInteger slot = code[(size_t)at].b;
      TruncateCode(at);  // the depth already counts the local's push
      SQInteger i = Emit(op, 1, key, delta);
      code[(size_t)i].d = (int)slot;
      return;
    }
    Emit(op, 0, key, delta);
  }

  // Emits ADD/SUB/MUL (or another arithmetic op) whose left operand's code starts at lstart
  // and right operand's at rstart.
  void EmitBinaryArith(SQOpcode op, SQInteger lstart, SQInteger rstart) {
    int base;
    switch (op) {
      case OP_ADD: base = OP_ADDLL; break;
      case OP_SUB: base = OP_SUBLL; break;
      case OP_MUL: base = OP_MULLL; break;
      default: Emit(op, 0, 0, -1); return;
    }
    auto& code = _fs->proto->_instructions;
    SQInteger pc = PC();
    if (rstart == pc - 1 && IsOperand(rstart, true)) {
      SQInstruction r = code[(size_t)rstart];
      int rk = r.op == OP_LOADINT ? 1 : 0;  // constant or local on the right
      if (lstart == rstart - 1 && IsOperand(lstart, false) && _fs->lasttarget <= lstart && SameLine(lstart)) {
        SQInstruction l = code[(size_t)lstart];
        TruncateCode(lstart);
        // Opcode arithmetic: from each base, the local/local, local/integer, stack/local and
        // stack/integer forms must be consecutive enum values in that order. Reordering them would
        // silently select the wrong instruction.
        SQInteger at = Emit((SQOpcode)(base + rk), 1, l.b, -1);
        code[(size_t)at].c = r.b;
        // -1 marks the result as not stored in any local yet. EmitSetLocal looks for this mark and
        // replaces it with a slot. The delta of -1 on the emit is right although both loads were
        // removed, because their two pushes are still counted in the depth.
        code[(size_t)at].d = -1;
        return;
      }
      if (_fs->lasttarget <= rstart && SameLine(rstart)) {
        TruncateCode(rstart);
        SQInteger at = Emit((SQOpcode)(base + 2 + rk), 0, 0, -1);
        code[(size_t)at].c = r.b;
        return;
      }
    }
    Emit(op, 0, 0, -1);
  }
  // Emits BITW a, fused with its operands like EmitBinaryArith (bitwise operators run no
  // metamethods, so the fused forms never call back into script code).
  void EmitBitwise(int bw, SQInteger lstart, SQInteger rstart) {
    auto& code = _fs->proto->_instructions;
    SQInteger pc = PC();
    if (rstart == pc - 1 && IsOperand(rstart, true)) {
      SQInstruction r = code[(size_t)rstart];
      bool rk = r.op == OP_LOADINT;
      if (lstart == rstart - 1 && IsOperand(lstart, false) && _fs->lasttarget <= lstart && SameLine(lstart)) {
        SQInstruction l = code[(size_t)lstart];
        TruncateCode(lstart);
        SQInteger at = Emit(rk ? OP_BITWLI : OP_BITWLL, bw, l.b, -1);
        code[(size_t)at].c = r.b;
        return;
      }
      if (_fs->lasttarget <= rstart && SameLine(rstart)) {
        TruncateCode(rstart);
        SQInteger at = Emit(rk ? OP_BITWSI : OP_BITWSL, bw, 0, -1);
        code[(size_t)at].c = r.b;
        return;
      }
    }
    Emit(OP_BITW, bw, 0, -1);
  }
  void EmitArithFrom(int ar, SQInteger lstart, SQInteger rstart) {
    // The table is indexed by the AR_ constants, so its order must follow their values, as must
    // the one in EmitArith.
    static const SQOpcode ops[] = {OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD};
    EmitBinaryArith(ops[ar], lstart, rstart);
  }

  // Emits SETLOCAL, folded into a fused arithmetic instruction that computed the value.
  void EmitSetLocal(SQInteger slot) {
    auto& code = _fs->proto->_instructions;
    if (!code.empty() && _fs->lasttarget != PC() && FitsSlot(slot) && SameLine(PC() - 1)) {
      SQInstruction& last = code.back();
      // An instruction that already has a destination is left alone. In `a = b = c + 1` the inner
      // store claims d, so the outer one needs a separate SETLOCAL that reads the value still on
      // the stack.
      if (IsFusedLocalArith(last.op) && last.d < 0) {
        last.d = (int)slot;
        return;
      }
    }
    Emit(OP_SETLOCAL, 0, slot, 0);
  }

  // Emits the "jump when false" that follows a condition, merged with the comparison that
  // computed it when possible.
  SQInteger EmitCondJump() {
    auto& code = _fs->proto->_instructions;
    SQInteger pc = PC();
    // After `a && b` a jump lands right here with its value on the stack. That path needs a plain
    // JZ to test it, since merging the last comparison into the jump would leave it without a
    // test.
    if (!code.empty() && _fs->lasttarget != pc && SameLine(pc - 1)) {
      SQInstruction& last = code.back();
      // The three-way comparison yields a number rather than a yes or no, so it is never merged
      // into a jump. The cmpat check makes sure the recorded operand positions belong to this very
      // comparison and not to an earlier one.
      if (last.op == OP_CMP && last.a != CMP_3W && _fs->cmpat == pc - 1) {
        SQInteger l = _fs->cmpleft, r = _fs->cmpright;
        if (l == pc - 3 && r == pc - 2 && IsOperand(l, false) && IsOperand(r, true) && _fs->lasttarget <= l &&
            SameLine(l)) {
          SQInstruction li = code[(size_t)l], ri = code[(size_t)r], ci = last;
          int line = _fs->proto->_lines[(size_t)(pc - 1)];
          TruncateCode(l);
          SQInstruction j;
          j.op = ri.op == OP_LOADINT ? OP_JCMPLI : OP_JCMPLL;
          j.a = ci.a;
          j.b = 0;
          j.c = li.b;
          j.d = ri.b;
          code.push_back(j);
          _fs->proto->_lines.push_back(line);
          Adj(-1);  // GETLOCAL, operand, CMP and JZ leave the stack as it was
          _fs->cmpat = -1;
          return PC() - 1;
        }
        last.op = OP_JCMP;
        Adj(-1);
        _fs->cmpat = -1;
        return pc - 1;
      }
      if (last.op == OP_EQ || last.op == OP_NE) {
        // Equality and inequality share one jump opcode: a = 0 jumps away when the values differ,
        // a = 1 when they are equal, so each leaves when its condition is false.
        last.a = last.op == OP_NE ? 1 : 0;
        last.op = OP_JEQ;
        Adj(-1);
        return pc - 1;
      }
    }
    return EmitJump(OP_JZ, -1);
  }
  void EmitJumpTo(SQOpcode op, SQInteger target, SQInteger delta) {
    SQInteger at = Emit(op, 0, 0, delta);
    PatchJump(at, target);
  }

  // Closes a loop whose condition's code is [start, exit], `exit` being its jump out (-1: no
  // condition). A short straight-line condition is repeated at the bottom with the jump
  // reversed, so an iteration takes one jump instead of two; otherwise the loop jumps back
  // to the condition. Either way the backward jump is where interrupts are noticed.
  void EmitLoopBack(SQInteger start, SQInteger exit) {
    auto& code = _fs->proto->_instructions;
    auto& lines = _fs->proto->_lines;
    constexpr SQInteger kMaxRepeated = 8;
    if (exit < 0 || exit - start >= kMaxRepeated || !IsRepeatable(start, exit)) {
      EmitJumpTo(OP_JMP, start, 0);
      return;
    }
    for (SQInteger i = start; i < exit; i++) {
      // Copied instructions keep their c field, so both copies of a lookup share one cache entry.
      // The lines are copied too, so errors in the lower test still point at the condition.
      code.push_back(code[(size_t)i]);
      lines.push_back(lines[(size_t)i]);
    }
    SQInstruction test = code[(size_t)exit];
    switch (test.op) {
      case OP_JZ: test.op = OP_JNZ; break;
      case OP_JEQ: test.a ^= 1; break;
      default: test.a |= CMP_JUMPIFTRUE; break;  // OP_JCMP, OP_JCMPLL, OP_JCMPLI
    }
    code.push_back(test);
    lines.push_back(lines[(size_t)exit]);
    PatchJump(PC() - 1, exit + 1);
  }
  // True when [start, exit) is straight-line code (no jumps, traps or loops: nothing that
  // depends on where it sits) ending in a conditional jump that can be reversed.
  bool IsRepeatable(SQInteger start, SQInteger exit) const {
    const auto& code = _fs->proto->_instructions;
    switch (code[(size_t)exit].op) {
      case OP_JZ:
      case OP_JEQ:
      case OP_JCMP:
      case OP_JCMPLL:
      case OP_JCMPLI: break;
      default: return false;
    }
    for (SQInteger i = start; i < exit; i++) {
      switch (code[(size_t)i].op) {
        case OP_LOADNULL:
        case OP_LOADBOOL:
        case OP_LOADINT:
        case OP_LOADK:
        case OP_LOADROOT:
        case OP_GETLOCAL:
        case OP_GETOUTER:
        case OP_GETVAR:
        case OP_GET:
        case OP_GETK:
        case OP_PREPCALL:
        case OP_PREPCALLK:
        case OP_CALL:
        case OP_ADD:
        case OP_SUB:
        case OP_MUL:
        case OP_DIV:
        case OP_MOD:
        case OP_BITW:
        case OP_EQ:
        case OP_NE:
        case OP_CMP:
        case OP_NOT:
        case OP_NEG:
        case OP_TYPEOF:
        case OP_IN:
        case OP_ADDLL:
        case OP_ADDLI:
        case OP_ADDSL:
        case OP_ADDSI:
        case OP_SUBLL:
        case OP_SUBLI:
        case OP_SUBSL:
        case OP_SUBSI:
        case OP_MULLL:
        case OP_MULLI:
        case OP_MULSL:
        case OP_MULSI:
        case OP_BITWLL:
        case OP_BITWLI:
        case OP_BITWSL:
        case OP_BITWSI: break;
        default: return false;
      }
    }
    return true;
  }

  // Returns the literal index for a string, adding it on first use. Names and string constants
  // share this pool within one function, so `x.foo` and "foo" refer to the same entry.
  SQInteger StrLit(const std::string& s) {
    auto it = _fs->strlits.find(s);
    if (it != _fs->strlits.end())
      return it->second;
    SQInteger idx = (SQInteger)_fs->proto->_literals.size();
    _fs->proto->_literals.push_back(MakeStr(s));
    _fs->strlits[s] = idx;
    return idx;
  }
  // Strings and integers are deduplicated through their maps, while other values, such as floats,
  // get a new entry each time.
  SQInteger ObjLit(const SQObjectPtr& o) {
    if (o._type == OT_STRING)
      return StrLit(std::string(_string(o)->view()));
    if (o._type == OT_INTEGER) {
      auto it = _fs->intlits.find(_integer(o));
      if (it != _fs->intlits.end())
        return it->second;
      SQInteger idx = (SQInteger)_fs->proto->_literals.size();
      _fs->proto->_literals.push_back(o);
      _fs->intlits[_integer(o)] = idx;
      return idx;
    }
    SQInteger idx = (SQInteger)_fs->proto->_literals.size();
    _fs->proto->_literals.push_back(o);
    return idx;
  }

  // Integers that fit the 32-bit b field travel inside the instruction, which also makes them
  // eligible for fusing. Larger ones go through the literal table: 2147483647 is inline,
  // 2147483648 is not.
  void EmitLoadInt(SQInteger n) {
    if (n >= INT32_MIN && n <= INT32_MAX)
      Emit(OP_LOADINT, 0, n, 1);
    else
      Emit(OP_LOADK, 0, ObjLit(SQObjectPtr(n)), 1);
  }
  void EmitLoadObj(const SQObjectPtr& o) {
    switch (o._type) {
      case OT_NULL: Emit(OP_LOADNULL, 0, 0, 1); break;
      case OT_BOOL: Emit(OP_LOADBOOL, _integer(o) ? 1 : 0, 0, 1); break;
      case OT_INTEGER: EmitLoadInt(_integer(o)); break;
      default: Emit(OP_LOADK, 0, ObjLit(o), 1); break;
    }
  }

  // --- locals -----------------------------------------------------------------------------

  void AddParam(FuncState& fs, const std::string& name) {
    fs.proto->_parameters.push_back(MakeStr(name));
    DeclareLocalAt(fs, name, fs.depth);
    fs.depth++;
    if (fs.depth > fs.maxdepth)
      fs.maxdepth = fs.depth;
  }
  void DeclareLocal(FuncState& fs, const std::string& name) {
    DeclareLocalAt(fs, name, fs.depth);
    fs.depth++;
    if (fs.depth > fs.maxdepth)
      fs.maxdepth = fs.depth;
  }
  // the value is already on the stack top (slot depth-1)
  void DeclareTopAsLocal(const std::string& name) { DeclareLocalAt(*_fs, name, _fs->depth - 1); }
  // Binds a name to a slot that holds, or will hold, its value; no instruction is emitted. endop
  // stays at -1 until EndScope or Finish closes the range, and Finish uses that mark to find
  // locals still open at the end of the function.
  void DeclareLocalAt(FuncState& fs, const std::string& name, SQInteger slot) {
    SQLocalVarInfo info;
    info.name = MakeStr(name);
    info.pos = slot;
    info.startop = (SQInteger)fs.proto->_instructions.size();
    info.endop = -1;
    fs.proto->_localvarinfos.push_back(info);
    fs.locals.push_back(Local{name, slot, false, (SQInteger)fs.proto->_localvarinfos.size() - 1});
  }

  struct Scope {
    size_t nlocals;
    SQInteger depth;
  };
  Scope BeginScope() { return Scope{_fs->locals.size(), _fs->depth}; }
  // Drops the locals declared since BeginScope and restores the stack height. CLOSE must come
  // before POPN: it detaches captured variables from slots at or above s.depth while their values
  // are still there. It is left out when no local of the scope was captured.
  void EndScope(const Scope& s) {
    bool captured = false;
    for (size_t i = s.nlocals; i < _fs->locals.size(); i++) {
      Local& l = _fs->locals[i];
      if (l.captured)
        captured = true;
      _fs->proto->_localvarinfos[(size_t)l.info].endop = PC();
    }
    _fs->locals.resize(s.nlocals);
    if (_fs->depth > s.depth) {
      if (captured)
        Emit(OP_CLOSE, 0, s.depth, 0);
      Emit(OP_POPN, 0, _fs->depth - s.depth, -(_fs->depth - s.depth));
    }
  }

  // Searches from the newest local backwards, so an inner or later declaration hides an earlier
  // one of the same name. It returns an index into locals, not a slot.
  SQInteger FindLocal(FuncState& fs, const std::string& name) {
    for (size_t i = fs.locals.size(); i-- > 0;) {
      if (fs.locals[i].name == name)
        return (SQInteger)i;
    }
    return -1;
  }

  // Finds a variable of an enclosing function and registers it as a captured value, or returns -1.
  // If f declares x, g sits in f, and h in g reads x, then g gets an otLOCAL entry with the slot
  // in f and h gets an otOUTER entry with the index in g. Intermediate functions thus pass the
  // variable along even if they never mention it.
  SQInteger FindOuter(FuncState& fs, const std::string& name) {
    for (size_t i = 0; i < fs.outernames.size(); i++) {
      if (fs.outernames[i] == name)
        return (SQInteger)i;
    }
    if (!fs.parent)
      return -1;
    SQInteger li = FindLocal(*fs.parent, name);
    SQOuterVar ov;
    if (li >= 0) {
      fs.parent->locals[(size_t)li].captured = true;
      ov.type = otLOCAL;
      ov.src = fs.parent->locals[(size_t)li].slot;
    } else {
      SQInteger oi = FindOuter(*fs.parent, name);
      if (oi < 0)
        return -1;
      ov.type = otOUTER;
      ov.src = oi;
    }
    ov.name = MakeStr(name);
    fs.proto->_outervalues.push_back(ov);
    fs.outernames.push_back(name);
    return (SQInteger)fs.outernames.size() - 1;
  }

  // --- expressions ------------------------------------------------------------------------

  void Materialize(ExpState& e) {
    switch (e.k) {
      case E_EXPR: break;
      case E_LOCAL: Emit(OP_GETLOCAL, 0, e.idx, 1); break;
      case E_OUTER: Emit(OP_GETOUTER, 0, e.idx, 1); break;
      case E_VAR: Emit(OP_GETVAR, 0, e.idx, 1); break;
      case E_OBJ: Emit(OP_GET, 0, 0, -1); break;
      case E_OBJK: EmitMemberOp(OP_GETK, e.idx, 0); break;
    }
    e.k = E_EXPR;
    e.wascall = false;
  }

  void ExprValue() {
    ExpState e = Expression();
    Materialize(e);
  }

  // Evaluates comma-separated expressions and leaves just the last value. Call arguments and array
  // elements use ExprValue instead, because there the comma is a separator.
  void CommaExpr() {
    ExprValue();
    while (_lex._token == ',') {
      Lex();
      Emit(OP_POP, 0, 0, -1);
      ExprValue();
    }
  }

  static int ArithOf(SQInteger tok) {
    switch (tok) {
      case TK_PLUSEQ: return AR_ADD;
      case TK_MINUSEQ: return AR_SUB;
      case TK_MULEQ: return AR_MUL;
      case TK_DIVEQ: return AR_DIV;
      case TK_MODEQ: return AR_MOD;
      default: return -1;
    }
  }
  void EmitArith(int ar) {
    static const SQOpcode ops[] = {OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD};
    Emit(ops[ar], 0, 0, -1);
  }

  ExpState Expression() {
    NestGuard g(this);
    ExpState e = LogicalOr();
    SQInteger tok = _lex._token;
    switch (tok) {
      case '=':
      case TK_NEWSLOT:
      case TK_PLUSEQ:
      case TK_MINUSEQ:
      case TK_MULEQ:
      case TK_DIVEQ:
      case TK_MODEQ: {
        Lex();
        if (e.k == E_EXPR)
          Error("can't assign expression");
        if (tok == TK_NEWSLOT) {
          // The slot operator adds a member to an object, so a local or captured variable cannot
          // be its target. For a bare name the object is `this`, which makes `x <- 1` push slot 0,
          // the name and the value.
          if (e.k == E_LOCAL || e.k == E_OUTER)
            Error("can't 'create' a local slot");
          if (e.k == E_VAR) {
            Emit(OP_GETLOCAL, 0, 0, 1);
            Emit(OP_LOADK, 0, e.idx, 1);
          } else if (e.k == E_OBJK) {
            Emit(OP_LOADK, 0, e.idx, 1);
          }
          ExprValue();
          Emit(OP_NEWSLOT, 0, 0, -2);
        } else if (tok == '=') {
          // The key is pushed before the right-hand side is compiled, since SET expects object,
          // key and value in that order. The instruction removes all three and leaves the assigned
          // value, hence the delta of -2.
          if (e.k == E_OBJK)
            Emit(OP_LOADK, 0, e.idx, 1);
          ExprValue();
          switch (e.k) {
            case E_LOCAL: EmitSetLocal(e.idx); break;
            case E_OUTER: Emit(OP_SETOUTER, 0, e.idx, 0); break;
            case E_VAR: Emit(OP_SETVAR, 0, e.idx, 0); break;
            default: Emit(OP_SET, 0, 0, -2); break;
          }
        } else {
          int ar = ArithOf(tok);
          switch (e.k) {
            case E_LOCAL: {
              // The old value is loaded before the right-hand side, because a call there could
              // change the local through a closure: `x += f()` must use x as it was before f ran.
              // When the right side cannot run script code, the load is removed again and ARITHL
              // reads the local itself, so `x += 2` becomes LOADINT 2 and ARITHL.
              SQInteger lstart = PC();
              Emit(OP_GETLOCAL, 0, e.idx, 1);
              SQInteger rstart = PC();
              ExprValue();
              if (RunsNoScript(rstart) && _fs->lasttarget <= lstart && SameLine(lstart) && FitsSlot(e.idx)) {
                // the local is read after the value instead of before: nothing in between
                // can change it
                auto& code = _fs->proto->_instructions;
                code.erase(code.begin() + lstart);
                _fs->proto->_lines.erase(_fs->proto->_lines.begin() + lstart);
                Adj(-1);
                Emit(OP_ARITHL, ar, e.idx, 0);
                break;
              }
              EmitArithFrom(ar, lstart, rstart);
              EmitSetLocal(e.idx);
              break;
            }
            case E_OUTER:
              Emit(OP_GETOUTER, 0, e.idx, 1);
              ExprValue();
              EmitArith(ar);
              Emit(OP_SETOUTER, 0, e.idx, 0);
              break;
            case E_VAR:
              ExprValue();
              Emit(OP_CMPSETV, ar, e.idx, 0);
              break;
            default:
              if (e.k == E_OBJK)
                Emit(OP_LOADK, 0, e.idx, 1);
              ExprValue();
              Emit(OP_CMPSET, ar, 0, -2);
              break;
          }
        }
        e = ExpState();
        return e;
      }
      case '?': {
        Lex();
        Materialize(e);
        SQInteger jz = EmitCondJump();
        ExprValue();
        SQInteger jend = EmitJump(OP_JMP, 0);
        // Just one of the two branches runs, but both push a value in the emitted code. The push
        // of the first is taken back so that the second starts at the same height and the whole
        // expression counts as one value.
        Adj(-1);
        PatchJump(jz, PC());
        Expect(':');
        ExprValue();
        PatchJump(jend, PC());
        return ExpState();
      }
      default: return e;
    }
  }

  // OR keeps the left value and jumps to the end if it decides the result, and otherwise pops it
  // so the right side can supply one. That is why its delta is -1 and both paths meet with a
  // single value. The recursive call takes in the rest of an `a || b || c` chain. LogicalAnd
  // follows the same pattern.
  ExpState LogicalOr() {
    ExpState e = LogicalAnd();
    while (_lex._token == TK_OR) {
      Lex();
      Materialize(e);
      SQInteger j = EmitJump(OP_OR, -1);
      ExpState r = LogicalOr();
      Materialize(r);
      PatchJump(j, PC());
      e = ExpState();
    }
    return e;
  }

  ExpState LogicalAnd() {
    ExpState e = BitOr();
    while (_lex._token == TK_AND) {
      Lex();
      Materialize(e);
      SQInteger j = EmitJump(OP_AND, -1);
      ExpState r = LogicalAnd();
      Materialize(r);
      PatchJump(j, PC());
      e = ExpState();
    }
    return e;
  }

  // Parses one precedence level of left-associative operators: `next` reads the tighter level, and
  // each round folds the result into the left side, so `a - b - c` groups as `(a - b) - c`. Each
  // pair in ops maps a token to an opcode and its a operand.
  template <class F>
  ExpState BinLevel(F next, std::initializer_list<std::pair<SQInteger, std::pair<SQOpcode, int>>> ops) {
    ExpState e = (this->*next)();
    for (;;) {
      const std::pair<SQOpcode, int>* found = nullptr;
      for (auto& o : ops) {
        if (o.first == _lex._token)
          found = &o.second;
      }
      if (!found)
        return e;
      Lex();
      SQInteger lstart = PC();
      if (e.k != E_LOCAL)
        lstart = -2;  // the left operand's code is not one GETLOCAL
      // The left operand must be loaded before the right one is parsed, or `x + (x = 2)` would see
      // the new x. lstart and rstart mark where each operand's code begins, which the emitters
      // need to judge whether the pair can be fused.
      Materialize(e);
      SQInteger rstart = PC();
      ExpState r = (this->*next)();
      Materialize(r);
      if (found->first == OP_CMP) {
        // Recorded just before the comparison is emitted, so PC() is the position it is about to
        // take. EmitCondJump uses these numbers if a conditional jump follows directly.
        _fs->cmpat = PC();
        _fs->cmpleft = lstart;
        _fs->cmpright = rstart;
      }
      if (found->first == OP_ADD || found->first == OP_SUB || found->first == OP_MUL) {
        EmitBinaryArith(found->first, lstart, rstart);
      } else if (found->first == OP_BITW) {
        EmitBitwise(found->second, lstart, rstart);
      } else {
        Emit(found->first, found->second, 0, -1);
      }
      e = ExpState();
    }
  }

  ExpState BitOr() { return BinLevel(&Compiler::BitXor, {{'|', {OP_BITW, BW_OR}}}); }
  ExpState BitXor() { return BinLevel(&Compiler::BitAnd, {{'^', {OP_BITW, BW_XOR}}}); }
  ExpState BitAnd() { return BinLevel(&Compiler::EqExp, {{'&', {OP_BITW, BW_AND}}}); }
  ExpState EqExp() {
    return BinLevel(&Compiler::CompExp, {{TK_EQ, {OP_EQ, 0}}, {TK_NE, {OP_NE, 0}}, {TK_3WAYSCMP, {OP_CMP, CMP_3W}}});
  }
  ExpState CompExp() {
    return BinLevel(&Compiler::ShiftExp, {{'<', {OP_CMP, CMP_LT}},
                                          {TK_LE, {OP_CMP, CMP_LE}},
                                          {'>', {OP_CMP, CMP_GT}},
                                          {TK_GE, {OP_CMP, CMP_GE}},
                                          {TK_IN, {OP_IN, 0}},
                                          {TK_INSTANCEOF, {OP_INSTANCEOF, 0}}});
  }
  ExpState ShiftExp() {
    return BinLevel(&Compiler::PlusExp,
                    {{TK_SHIFTL, {OP_BITW, BW_SHL}}, {TK_SHIFTR, {OP_BITW, BW_SHR}}, {TK_USHIFTR, {OP_BITW, BW_USHR}}});
  }
  ExpState PlusExp() { return BinLevel(&Compiler::MulExp, {{'+', {OP_ADD, 0}}, {'-', {OP_SUB, 0}}}); }
  ExpState MulExp() { return BinLevel(&Compiler::Unary, {{'*', {OP_MUL, 0}}, {'/', {OP_DIV, 0}}, {'%', {OP_MOD, 0}}}); }

  // Emits an increment or decrement that reads, changes and stores in one instruction and pushes a
  // result. Variables add one entry to the stack. A member access replaces object and key with the
  // result, hence -1. Calls and other plain values have nowhere to store to and raise an error.
  void EmitInc(ExpState& e, int flags) {
    switch (e.k) {
      case E_LOCAL: Emit(OP_INCL, flags, e.idx, 1); break;
      case E_OUTER: Emit(OP_INCO, flags, e.idx, 1); break;
      case E_VAR: Emit(OP_INCV, flags, e.idx, 1); break;
      case E_OBJ: Emit(OP_INC, flags, 0, -1); break;
      case E_OBJK:
        Emit(OP_LOADK, 0, e.idx, 1);
        Emit(OP_INC, flags, 0, -1);
        break;
      default: Error("can't '++' or '--' an expression");
    }
    e = ExpState();
  }

  ExpState Unary() {
    NestGuard g(this);
    ExpState e;
    switch (_lex._token) {
      case '-': {
        Lex();
        if (_lex._token == TK_INTEGER) {
          // A minus before a number is folded into the constant. Going through unsigned arithmetic
          // keeps the negation defined for the most negative integer, which has no positive
          // counterpart. Postfix runs afterwards, so a member access applies to the negative
          // number.
          EmitLoadInt((SQInteger)(0ULL - (SQUnsignedInteger)_lex._nvalue));
          Lex();
          e = Postfix(ExpState());
          return e;
        }
        if (_lex._token == TK_FLOAT) {
          Emit(OP_LOADK, 0, ObjLit(SQObjectPtr((SQFloat)-_lex._fvalue)), 1);
          Lex();
          e = Postfix(ExpState());
          return e;
        }
        e = Unary();
        Materialize(e);
        Emit(OP_NEG, 0, 0, 0);
        return ExpState();
      }
      case '!':
        Lex();
        e = Unary();
        Materialize(e);
        Emit(OP_NOT, 0, 0, 0);
        return ExpState();
      case '~':
        Lex();
        e = Unary();
        Materialize(e);
        Emit(OP_BNOT, 0, 0, 0);
        return ExpState();
      case TK_TYPEOF:
        Lex();
        e = Unary();
        Materialize(e);
        Emit(OP_TYPEOF, 0, 0, 0);
        return ExpState();
      case TK_CLONE:
        Lex();
        e = Unary();
        Materialize(e);
        Emit(OP_CLONE, 0, 0, 0);
        return ExpState();
      case TK_RESUME:
        Lex();
        e = Unary();
        Materialize(e);
        Emit(OP_RESUME, 0, 0, 0);
        return ExpState();
      case TK_DELETE: {
        Lex();
        e = Unary();
        // Delete needs object and key on the stack. E_OBJ has both already, E_OBJK still lacks the
        // key, and anything else names no member to remove.
        if (e.k == E_OBJK)
          Emit(OP_LOADK, 0, e.idx, 1);
        else if (e.k != E_OBJ)
          Error("can't delete an expression");
        Emit(OP_DELETE, 0, 0, -1);
        return ExpState();
      }
      case TK_PLUSPLUS:
      case TK_MINUSMINUS: {
        int flags = _lex._token == TK_MINUSMINUS ? INC_DEC : 0;
        Lex();
        e = Unary();
        EmitInc(e, flags);
        return e;
      }
      default: return Prefixed();
    }
  }

  // Pushes `this` after a callee: folded into the GETVAR that loaded a global callee.
  void EmitPushThis() {
    auto& code = _fs->proto->_instructions;
    // An a of 1 makes GETVAR push both the looked-up function and `this`, so a call such as
    // `print(x)` needs one instruction less.
    if (!code.empty() && _fs->lasttarget != PC() && code.back().op == OP_GETVAR && code.back().a == 0 &&
        SameLine(PC() - 1)) {
      code.back().a = 1;
      Adj(1);
      return;
    }
    Emit(OP_GETLOCAL, 0, 0, 1);
  }

  // Brings callee and `this` onto the stack, then the arguments. For `obj.f()` the PREPCALL forms
  // replace the object with the function and put the object above it as `this`. A member reached
  // through `base` is loaded normally and gets the current `this`. Other callees also get the
  // current `this`.
  void ParseArgsAndCall(ExpState& e) {
    // e is the callee state; emits callee + this
    if (e.k == E_OBJ || e.k == E_OBJK) {
      if (e.isbase) {
        Materialize(e);
        Emit(OP_GETLOCAL, 0, 0, 1);
      } else if (e.k == E_OBJ) {
        Emit(OP_PREPCALL, 0, 0, 0);
      } else {
        EmitMemberOp(OP_PREPCALLK, e.idx, 1);
      }
    } else {
      Materialize(e);
      EmitPushThis();
    }
    Lex();  // (
    // The count starts at 1 for `this`. `f(1, 2)` gives 3, and CALL then replaces callee, `this`
    // and two arguments with one result, a change of -3.
    SQInteger nargs = 1;
    while (_lex._token != ')') {
      ExprValue();
      nargs++;
      if (_lex._token == ',') {
        Lex();
        if (_lex._token == ')')
          Error("expression expected, found ')'");
      }
    }
    Lex();
    Emit(OP_CALL, nargs, 0, -nargs);
    e = ExpState();
    e.wascall = true;
  }

  // Applies member access, indexing, calls and postfix increments to e as long as they follow.
  // Before each step the previous access is materialized, so in `a.b.c` the value of a.b is loaded
  // and c is left pending for the caller to read, assign or call.
  ExpState Postfix(ExpState e) {
    for (;;) {
      switch (_lex._token) {
        case '.': {
          Lex();
          bool isbase = e.isbase;
          Materialize(e);
          std::string id = ExpectId();
          e = ExpState();
          e.k = E_OBJK;
          e.idx = StrLit(id);
          e.isbase = isbase;
          break;
        }
        case '[': {
          // A bracket at the start of a line could be either an index or the next slot's key in a
          // table literal, so it is rejected rather than silently read as an index.
          if (_lex._nlbefore)
            Error("cannot break deref/or comma needed after [exp]=exp slot declaration");
          Lex();
          bool isbase = e.isbase;
          Materialize(e);
          ExprValue();
          Expect(']');
          e = ExpState();
          e.k = E_OBJ;
          e.isbase = isbase;
          break;
        }
        case '(': {
          ParseArgsAndCall(e);
          if (_lex._token == '{') {
            // post-call initializer
            Lex();
            while (_lex._token != '}') {
              // Each entry in the braces sets a member on the call's result. The object is
              // duplicated because SET consumes its copy, and the assigned value is popped, so one
              // reference to the object is left after each round.
              Emit(OP_DUP, 0, 0, 1);
              std::string id = ExpectId();
              Emit(OP_LOADK, 0, StrLit(id), 1);
              Expect('=');
              ExprValue();
              Emit(OP_SET, 0, 0, -2);
              Emit(OP_POP, 0, 0, -1);
              if (_lex._token == ',')
                Lex();
            }
            Lex();
            // The call is no longer the last thing executed, so ReturnStatement must not treat it
            // as a tail call.
            e.wascall = false;
          }
          break;
        }
        case TK_PLUSPLUS:
        case TK_MINUSMINUS: {
          // On a new line the operator belongs to the next statement as a prefix, so the
          // expression ends here without consuming it.
          if (_lex._nlbefore)
            return e;
          if (e.k == E_EXPR)
            return e;
          int flags = INC_POSTFIX | (_lex._token == TK_MINUSMINUS ? INC_DEC : 0);
          Lex();
          EmitInc(e, flags);
          return e;
        }
        default: return e;
      }
    }
  }

  ExpState Prefixed() {
    ExpState e = Factor();
    return Postfix(e);
  }

  // Resolves a name in order: local, captured variable, compile-time constant, and finally a
  // variable looked up at run time. Constants are inlined as literals. The name token must already
  // be consumed, because for an enum the current token has to be the dot before the member.
  ExpState ResolveName(const std::string& name) {
    ExpState e;
    SQInteger li = FindLocal(*_fs, name);
    if (li >= 0) {
      e.k = E_LOCAL;
      e.idx = _fs->locals[(size_t)li].slot;
      return e;
    }
    SQInteger oi = FindOuter(*_fs, name);
    if (oi >= 0) {
      e.k = E_OUTER;
      e.idx = oi;
      return e;
    }
    SQObjectPtr cval;
    SQObjectPtr key = MakeStr(name);
    if (sq_type_of(_vm->ss()->_consts) == OT_TABLE && _table(_vm->ss()->_consts)->Get(key, cval)) {
      if (cval._type == OT_TABLE) {
        // enum: only E.member is valid
        if (_lex._token != '.')
          Error("expected '.'");
        Lex();
        std::string m = ExpectId();
        SQObjectPtr mv;
        if (!_table(cval)->Get(MakeStr(m), mv))
          Error("invalid enum member '" + m + "'");
        EmitLoadObj(mv);
      } else {
        EmitLoadObj(cval);
      }
      return e;
    }
    e.k = E_VAR;
    e.idx = StrLit(name);
    return e;
  }

  ExpState Factor() {
    NestGuard g(this);
    ExpState e;
    switch (_lex._token) {
      case TK_STRING_LITERAL:
        Emit(OP_LOADK, 0, StrLit(_lex._svalue), 1);
        Lex();
        return e;
      case TK_BASE:
        Lex();
        Emit(OP_GETBASE, 0, 0, 1);
        e.isbase = true;
        return e;
      case TK_IDENTIFIER: {
        // Copied before Lex, which overwrites _svalue with the text of the following token.
        std::string name = _lex._svalue;
        Lex();
        return ResolveName(name);
      }
      case TK_CONSTRUCTOR: {
        Lex();
        return ResolveName("constructor");
      }
      case TK_THIS:
        Lex();
        // `this` is an ordinary local in slot 0, which lets member access on it use the same fused
        // forms as other locals.
        e.k = E_LOCAL;
        e.idx = 0;
        return e;
      case TK_DOUBLE_COLON: {
        Lex();
        Emit(OP_LOADROOT, 0, 0, 1);
        std::string id = ExpectId();
        e.k = E_OBJK;
        e.idx = StrLit(id);
        return e;
      }
      case TK_NULL:
        Emit(OP_LOADNULL, 0, 0, 1);
        Lex();
        return e;
      case TK_TRUE:
        Emit(OP_LOADBOOL, 1, 0, 1);
        Lex();
        return e;
      case TK_FALSE:
        Emit(OP_LOADBOOL, 0, 0, 1);
        Lex();
        return e;
      case TK_INTEGER:
        EmitLoadInt(_lex._nvalue);
        Lex();
        return e;
      case TK_FLOAT:
        Emit(OP_LOADK, 0, ObjLit(SQObjectPtr(_lex._fvalue)), 1);
        Lex();
        return e;
      case TK___LINE__:
        // _tokline is the line of this token. _lastline, used elsewhere, still refers to the token
        // before it.
        EmitLoadInt(_tokline);
        Lex();
        return e;
      case TK___FILE__:
        Emit(OP_LOADK, 0, StrLit(_sourcename), 1);
        Lex();
        return e;
      case '[': {
        Lex();
        Emit(OP_NEWARRAY, 0, 0, 1);
        while (_lex._token != ']') {
          ExprValue();
          Emit(OP_NEWSLOTT, 1, 0, -1);
          if (_lex._token == ',')
            Lex();
        }
        Lex();
        return e;
      }
      case '{': {
        Lex();
        ParseTableBody('}', false);
        return e;
      }
      case TK_FUNCTION: {
        Lex();
        FunctionExpr("", false);
        return e;
      }
      case '@': {
        Lex();
        FunctionExpr("", true);
        return e;
      }
      case TK_CLASS: {
        Lex();
        ClassExpr();
        return e;
      }
      case '(': {
        Lex();
        // The result is a plain value even if the parentheses hold just a name or member. `(a) =
        // 1` is therefore an error, and `(o.f)()` passes the current `this` instead of o.
        CommaExpr();
        Expect(')');
        return e;
      }
      case TK_RAWCALL: {
        Lex();
        if (_lex._token != '(')
          Error("expected '('");
        Lex();
        SQInteger n = 0;
        while (_lex._token != ')') {
          ExprValue();
          n++;
          if (_lex._token == ',')
            Lex();
        }
        Lex();
        if (n < 2)
          Error("rawcall requires at least 2 parameters (callee and this)");
        // The arguments are callee, `this` and the rest, already in the order CALL expects, so no
        // `this` is added. With n expressions the count excludes the callee: rawcall(f, env, 1)
        // gives 2.
        Emit(OP_CALL, n - 1, 0, -(n - 1));
        e.wascall = true;
        return e;
      }
      case '-':
      case '!':
      case '~':
      case TK_TYPEOF:
      case TK_CLONE:
      case TK_RESUME:
      case TK_DELETE:
      case TK_PLUSPLUS:
      case TK_MINUSMINUS: return Unary();
      default: Error("expression expected");
    }
  }

  // table literal (or attribute block) body; the table is pushed
  void ParseTableBody(SQInteger terminator, bool isattr) {
    // The table stays on the stack while each round pushes a key and a value, which NEWSLOTT
    // stores and removes. The caller has consumed the opening token, and the terminator is
    // consumed here.
    Emit(OP_NEWTABLE, 0, 0, 1);
    while (_lex._token != terminator) {
      if (_lex._token == TK_FUNCTION && !isattr) {
        Lex();
        std::string id = ExpectId();
        Emit(OP_LOADK, 0, StrLit(id), 1);
        FunctionExpr(id, false);
      } else if (_lex._token == '[') {
        Lex();
        ExprValue();
        Expect(']');
        Expect('=');
        ExprValue();
      } else if (_lex._token == TK_STRING_LITERAL && !isattr) {
        Emit(OP_LOADK, 0, StrLit(_lex._svalue), 1);
        Lex();
        Expect(':');
        ExprValue();
      } else {
        std::string id = ExpectId();
        Emit(OP_LOADK, 0, StrLit(id), 1);
        // In an attribute block a name on its own is allowed and gets null as its value.
        if (isattr && _lex._token != '=') {
          Emit(OP_LOADNULL, 0, 0, 1);
        } else {
          Expect('=');
          ExprValue();
        }
      }
      Emit(OP_NEWSLOTT, 0, 0, -2);
      if (_lex._token == ',') {
        Lex();
      } else if (_lex._token != terminator && !isattr) {
        // separators are optional between slots
      }
    }
    Lex();
  }

  // --- functions --------------------------------------------------------------------------

  void FunctionExpr(const std::string& name, bool lambda, bool boundenv = false) {
    if (_lex._token == '[' && !lambda) {
      boundenv = true;
      Lex();
      ExprValue();
      Expect(']');
    }
    if (_lex._token != '(')
      Error("expected '('");
    Lex();
    FuncState child;
    NewProto(child, _fs);
    child.proto->_name = name.empty() ? SQObjectPtr() : MakeStr(name);
    AddParam(child, "this");
    SQInteger ndefaults = 0;
    bool varparams = false;
    while (_lex._token != ')') {
      if (_lex._token == TK_VARPARAMS) {
        if (ndefaults > 0)
          Error("function with default parameters cannot have variable number of parameters");
        varparams = true;
        Lex();
        if (_lex._token != ')')
          Error("expected ')'");
        break;
      }
      std::string pname = ExpectId();
      AddParam(child, pname);
      if (_lex._token == '=') {
        Lex();
        // _fs still points to the enclosing function here, so a default cannot refer to the
        // parameters being declared.
        ExprValue();  // evaluated in the enclosing function, once, at closure creation
        ndefaults++;
      } else if (ndefaults > 0) {
        Error("expected '='");
      }
      if (_lex._token == ',')
        Lex();
      else if (_lex._token != ')')
        Error("expected ')'");
    }
    Lex();
    child.proto->_ndefaultparams = ndefaults;
    child.proto->_varparams = varparams;
    if (varparams)
      DeclareLocal(child, "vargv");
    FuncState* saved = _fs;
    // From here the emitters write into the child until _fs is restored. Its parent link is what
    // lets names in the body resolve to locals of the enclosing function.
    _fs = &child;
    if (lambda) {
      ExprValue();
      Emit(OP_RETURN, 1, 0, -1);
    } else {
      Statement();
    }
    // Catches control that reaches the end of the body without a return statement. It also gives
    // jumps that target the end a real instruction to land on.
    Emit(OP_RETURN, 0, 0, 0);
    Finish(child);
    _fs = saved;
    SQInteger fidx = (SQInteger)_fs->proto->_functions.size();
    _fs->proto->_functions.push_back(child.protoref);
    Emit(OP_CLOSURE, ndefaults, fidx, -ndefaults + 1);
    if (boundenv) {
      // the environment was pushed before the defaults; closure is now on top
      Emit(OP_BINDENV, 1, 0, -1);
    }
  }

  // Closes the debug ranges of locals still in scope and fixes the frame size. _plainargc is the
  // parameter count including `this`, or -1 for generators and functions with variable arguments.
  void Finish(FuncState& fs) {
    for (auto& l : fs.locals) {
      if (fs.proto->_localvarinfos[(size_t)l.info].endop < 0)
        fs.proto->_localvarinfos[(size_t)l.info].endop = (SQInteger)fs.proto->_instructions.size();
    }
    fs.proto->_stacksize = fs.maxdepth + 2;
    fs.proto->_plainargc = fs.proto->_varparams || fs.proto->_bgenerator ? -1 : (SQInteger)fs.proto->_parameters.size();
    // Threading runs first because it turns jumps into returns, which can leave a GETLOCAL
    // directly before a RETURN for the second pass to fold. Both passes overwrite instructions in
    // place, so positions and jump offsets stay valid.
    ThreadJumpsToReturns(*fs.proto);
    FoldReturnsOfLocals(*fs.proto);
  }

  // Instructions whose b is a jump (relative to the next instruction).
  static bool IsJump(unsigned short op) {
    switch (op) {
      case OP_JMP:
      case OP_JZ:
      case OP_JNZ:
      case OP_AND:
      case OP_OR:
      case OP_FOREACH:
      case OP_TRAP:
      case OP_JCMP:
      case OP_JCMPLL:
      case OP_JCMPLI:
      case OP_JEQ: return true;
      default: return false;
    }
  }

  // `GETLOCAL x; RETURN` on one line (written so, or left by a jump threaded onto a return)
  // becomes a RETURN of the local's slot (a = 2, d = the slot), unless a jump lands on the
  // RETURN, which then stays as it was.
  static void FoldReturnsOfLocals(SQFunctionProto& proto) {
    auto& code = proto._instructions;
    // One flag per position plus one for the end of the code, where a jump may also point.
    std::vector<bool> landed(code.size() + 1, false);
    for (size_t i = 0; i < code.size(); i++) {
      if (!IsJump(code[i].op))
        continue;
      SQInteger t = (SQInteger)i + 1 + code[i].b;
      if (t >= 0 && t <= (SQInteger)code.size())
        landed[(size_t)t] = true;
    }
    for (size_t i = 0; i + 1 < code.size(); i++) {
      const SQInstruction& r = code[i + 1];
      if (code[i].op != OP_GETLOCAL || r.op != OP_RETURN || r.a != 1 || landed[i + 1] ||
          proto._lines[i] != proto._lines[i + 1])
        continue;
      int slot = code[i].b;
      // The pair becomes one instruction at the first position. The old RETURN stays behind it,
      // now unreached, because removing it would shift the offsets of jumps across it.
      code[i] = r;
      code[i].a = 2;
      code[i].d = slot;
    }
  }

  // A jump that lands on a return (the end of `c ? x : y` or of an if branch that ends the
  // function) becomes that return: the frame is left the same way, one dispatch earlier.
  static void ThreadJumpsToReturns(SQFunctionProto& proto) {
    auto& code = proto._instructions;
    for (size_t i = 0; i < code.size(); i++) {
      if (code[i].op != OP_JMP)
        continue;
      SQInteger target = (SQInteger)i + 1 + code[i].b;
      if (target < 0 || target >= (SQInteger)code.size() || code[(size_t)target].op != OP_RETURN)
        continue;
      // The copied return also takes the line of the original, so line information matches the
      // statement that returns.
      code[i] = code[(size_t)target];
      proto._lines[i] = proto._lines[(size_t)target];
    }
  }

  // --- classes ----------------------------------------------------------------------------

  void ClassExpr() {
    bool hasbase = false;
    if (_lex._token == TK_EXTENDS) {
      Lex();
      ExprValue();
      hasbase = true;
    }
    if (_lex._token == TK_ATTR_OPEN) {
      Lex();
      ParseTableBody(TK_ATTR_CLOSE, true);
    } else {
      Emit(OP_LOADNULL, 0, 0, 1);
    }
    Expect('{');
    Emit(OP_CLASS, hasbase ? 1 : 0, 0, hasbase ? -1 : 0);
    while (_lex._token != '}') {
      if (_lex._token == TK_ATTR_OPEN) {
        Lex();
        ParseTableBody(TK_ATTR_CLOSE, true);
      } else {
        // Each member pushes attributes, key and value in this order, and NEWMEMBER removes the
        // three. The class itself stays below them for the next member.
        Emit(OP_LOADNULL, 0, 0, 1);
      }
      bool isstatic = false;
      if (_lex._token == TK_STATIC) {
        isstatic = true;
        Lex();
      }
      switch (_lex._token) {
        case TK_FUNCTION: {
          Lex();
          std::string id = ExpectId();
          Emit(OP_LOADK, 0, StrLit(id), 1);
          FunctionExpr(id, false);
          break;
        }
        case TK_CONSTRUCTOR: {
          Lex();
          Emit(OP_LOADK, 0, StrLit("constructor"), 1);
          FunctionExpr("constructor", false);
          break;
        }
        case '[': {
          Lex();
          ExprValue();
          Expect(']');
          Expect('=');
          ExprValue();
          break;
        }
        default: {
          std::string id = ExpectId();
          Emit(OP_LOADK, 0, StrLit(id), 1);
          Expect('=');
          ExprValue();
          break;
        }
      }
      Emit(OP_NEWMEMBER, isstatic ? 1 : 0, 0, -3);
      if (_lex._token == ';')
        Lex();
      else if (_lex._token == ',')
        Error("expected '}'");
    }
    Lex();
  }

  // --- statements -------------------------------------------------------------------------

  void BlockStatements() {
    while (_lex._token != '}' && _lex._token != TK_EOF) {
      Statement();
      if (_lex._prevtoken != '}' && _lex._prevtoken != ';')
        OptionalSemicolon();
    }
    Expect('}');
  }

  // Gives a loop or branch body its own scope even without braces, so `if (a) local b = 1` leaves
  // the stack at the same height whether or not the branch runs.
  void ScopedStatement() {
    Scope s = BeginScope();
    Statement();
    EndScope(s);
  }

  void Statement() {
    NestGuard g(this);
    switch (_lex._token) {
      case ';': Lex(); break;
      case TK_IF: IfStatement(); break;
      case TK_WHILE: WhileStatement(); break;
      case TK_DO: DoWhileStatement(); break;
      case TK_FOR: ForStatement(); break;
      case TK_FOREACH: ForEachStatement(); break;
      case TK_SWITCH: SwitchStatement(); break;
      case TK_LOCAL: LocalDeclStatement(); break;
      case TK_RETURN:
      case TK_YIELD: ReturnStatement(); break;
      case TK_BREAK:
      case TK_CONTINUE: BreakContinue(); break;
      case TK_FUNCTION: FunctionStatement(); break;
      case TK_CLASS: ClassStatement(); break;
      case TK_ENUM: EnumStatement(); break;
      case TK_CONST: ConstStatement(); break;
      case '{': {
        Lex();
        Scope s = BeginScope();
        BlockStatements();
        EndScope(s);
        break;
      }
      case TK_TRY: TryCatch(); break;
      case TK_THROW:
        Lex();
        CommaExpr();
        Emit(OP_THROW, 0, 0, -1);
        break;
      default:
        CommaExpr();
        EmitPopValue();
        break;
    }
  }

  // Both paths must reach the end at the same stack height, which holds because each branch closes
  // its own scope before the jumps meet.
  void IfStatement() {
    Lex();
    Expect('(');
    CommaExpr();
    Expect(')');
    SQInteger jz = EmitCondJump();
    {
      Scope s = BeginScope();
      Statement();
      // The check is skipped before `else`, so `if (a) f() else g()` can stand on one line without
      // a semicolon.
      if (_lex._prevtoken != '}' && _lex._token != TK_ELSE)
        OptionalSemicolon();
      EndScope(s);
    }
    if (_lex._token == TK_ELSE) {
      SQInteger jend = EmitJump(OP_JMP, 0);
      PatchJump(jz, PC());
      Lex();
      ScopedStatement();
      PatchJump(jend, PC());
    } else {
      PatchJump(jz, PC());
    }
  }

  // The recorded depth is what a break or continue restores, so this must be called once the
  // construct's own slots, such as the foreach iterator, are on the stack.
  void BeginLoop(bool isswitch) { _fs->loops.push_back(LoopCtx{isswitch, _fs->depth, _fs->ntraps, {}, {}}); }
  void EndLoop(SQInteger breaktarget, SQInteger continuetarget) {
    LoopCtx l = std::move(_fs->loops.back());
    _fs->loops.pop_back();
    for (SQInteger b : l.breaks)
      PatchJump(b, breaktarget);
    for (SQInteger c : l.continues)
      PatchJump(c, continuetarget);
  }

  void WhileStatement() {
    Lex();
    Expect('(');
    // lasttarget does not know yet that a backward jump will land here. This holds up because the
    // condition pushes its own operands from this position on, so no fused group reaches back
    // across it.
    SQInteger start = PC();
    CommaExpr();
    Expect(')');
    SQInteger jz = EmitCondJump();
    BeginLoop(false);
    ScopedStatement();
    EmitLoopBack(start, jz);
    PatchJump(jz, PC());
    // A continue goes to the upper copy of the condition, while a break goes past the whole loop.
    EndLoop(PC(), start);
  }

  void DoWhileStatement() {
    Lex();
    SQInteger start = PC();
    BeginLoop(false);
    ScopedStatement();
    if (_lex._token == ';')
      Lex();
    Expect(TK_WHILE);
    // A continue in a do loop must still test the condition, so it lands here and not at the start
    // of the body.
    SQInteger cont = PC();
    Expect('(');
    CommaExpr();
    Expect(')');
    EmitJumpTo(OP_JNZ, start, -1);
    EndLoop(PC(), cont);
  }

  void ForStatement() {
    Lex();
    // Opened before the initializer, so a loop variable lives across iterations and is dropped
    // once after the loop.
    Scope s = BeginScope();
    Expect('(');
    if (_lex._token == TK_LOCAL) {
      LocalDeclStatement();
    } else if (_lex._token != ';') {
      CommaExpr();
      Emit(OP_POP, 0, 0, -1);
    }
    Expect(';');
    SQInteger start = PC();
    SQInteger jz = -1;
    if (_lex._token != ';') {
      CommaExpr();
      jz = EmitCondJump();
    }
    Expect(';');
    // the step expression is compiled here and moved after the body
    SQInteger stepstart = PC();
    SQInteger targetsbefore = _fs->lasttarget;
    if (_lex._token != ')') {
      CommaExpr();
      EmitPopValue();
    }
    Expect(')');
    // The step comes before the body in the source but must run after it. Its code and lines are
    // cut out here and appended after the body. Relative offsets inside it stay correct because
    // the block moves as a whole.
    std::vector<SQInstruction> stepcode(_fs->proto->_instructions.begin() + stepstart, _fs->proto->_instructions.end());
    std::vector<int> steplines(_fs->proto->_lines.begin() + stepstart, _fs->proto->_lines.end());
    _fs->proto->_instructions.resize((size_t)stepstart);
    _fs->proto->_lines.resize((size_t)stepstart);
    // Without this, targets inside the removed step would still count, and positions of the body
    // that happen to match them would block fusing.
    _fs->lasttarget = targetsbefore;  // the step's own jump targets moved away with it
    BeginLoop(false);
    ScopedStatement();
    SQInteger cont = PC();
    _fs->proto->_instructions.insert(_fs->proto->_instructions.end(), stepcode.begin(), stepcode.end());
    _fs->proto->_lines.insert(_fs->proto->_lines.end(), steplines.begin(), steplines.end());
    // Setting the newest position as a target is cautious: it stops later code from being fused
    // into the step, whose internal targets are unknown here.
    _fs->lasttarget = PC();  // the step's jump targets are not tracked at their new place
    EmitLoopBack(start, jz);
    if (jz >= 0)
      PatchJump(jz, PC());
    EndLoop(PC(), cont);
    EndScope(s);
  }

  void ForEachStatement() {
    Lex();
    Expect('(');
    // With a single name, the key still needs a slot. The placeholder contains characters no
    // identifier can have, so script code cannot refer to it; the other `@` names here work the
    // same way.
    std::string keyname = "@INDEX@", valname = ExpectId();
    if (_lex._token == ',') {
      Lex();
      keyname = valname;
      valname = ExpectId();
    }
    Expect(TK_IN);
    Scope s = BeginScope();
    CommaExpr();
    Expect(')');
    // FOREACH relies on four consecutive slots from base: container, iterator, key and value. They
    // are pushed and named in that order, and the instruction receives just the first.
    SQInteger base = _fs->depth - 1;
    DeclareTopAsLocal("@CONTAINER@");
    Emit(OP_LOADNULL, 0, 0, 1);
    DeclareTopAsLocal("@ITERATOR@");
    Emit(OP_LOADNULL, 0, 0, 1);
    DeclareTopAsLocal(keyname);
    Emit(OP_LOADNULL, 0, 0, 1);
    DeclareTopAsLocal(valname);
    // The loop head does double duty: it advances the iteration, and its jump, patched below,
    // leaves the loop when there is nothing left. Continue lands on it too.
    SQInteger head = Emit(OP_FOREACH, (SQInteger)base, 0, 0);
    BeginLoop(false);
    ScopedStatement();
    EmitJumpTo(OP_JMP, head, 0);
    PatchJump(head, PC());
    EndLoop(PC(), head);
    EndScope(s);
  }

  // The switch value stays in a hidden local and is compared with each case in turn. A failed test
  // jumps to the next test, while the end of a body jumps over the next test into the next body,
  // which gives fallthrough. With no match, the last test leads to the default body if there is
  // one.
  void SwitchStatement() {
    Lex();
    Expect('(');
    Scope s = BeginScope();
    CommaExpr();
    Expect(')');
    Expect('{');
    SQInteger slot = _fs->depth - 1;
    DeclareTopAsLocal("@SWITCH@");
    // Registered as a loop so that break works, but flagged so that continue skips it and finds
    // the enclosing loop.
    BeginLoop(true);
    SQInteger pendingtest = -1;  // jump to the next case test
    SQInteger pendingbody = -1;  // fallthrough jump into the next body
    while (_lex._token == TK_CASE) {
      Lex();
      if (pendingtest >= 0)
        PatchJump(pendingtest, PC());
      Emit(OP_GETLOCAL, 0, slot, 1);
      ExprValue();
      Emit(OP_EQ, 0, 0, -1);
      pendingtest = EmitJump(OP_JZ, -1);
      Expect(':');
      if (pendingbody >= 0)
        PatchJump(pendingbody, PC());
      Scope cs = BeginScope();
      while (_lex._token != TK_CASE && _lex._token != TK_DEFAULT && _lex._token != '}') {
        Statement();
        if (_lex._prevtoken != '}' && _lex._prevtoken != ';')
          OptionalSemicolon();
      }
      EndScope(cs);
      pendingbody = EmitJump(OP_JMP, 0);
    }
    // After the last case both pending jumps meet here: a failed last test and fallthrough from
    // the last body enter the default body alike.
    if (pendingtest >= 0)
      PatchJump(pendingtest, PC());
    if (pendingbody >= 0)
      PatchJump(pendingbody, PC());
    if (_lex._token == TK_DEFAULT) {
      Lex();
      Expect(':');
      Scope cs = BeginScope();
      while (_lex._token != '}') {
        Statement();
        if (_lex._prevtoken != '}' && _lex._prevtoken != ';')
          OptionalSemicolon();
      }
      EndScope(cs);
    }
    Expect('}');
    LoopCtx l = std::move(_fs->loops.back());
    _fs->loops.pop_back();
    for (SQInteger b : l.breaks)
      PatchJump(b, PC());
    EndScope(s);
  }

  void LocalDeclStatement() {
    Lex();
    if (_lex._token == TK_FUNCTION) {
      Lex();
      std::string name = ExpectId();
      FunctionExpr(name, false);
      DeclareTopAsLocal(name);
      return;
    }
    if (_lex._token == TK_CLASS)
      Error("cannot declare a local class");
    for (;;) {
      std::string name = ExpectId();
      if (_lex._token == '=') {
        Lex();
        ExprValue();
      } else {
        Emit(OP_LOADNULL, 0, 0, 1);
      }
      // The name is bound after its initializer is compiled, so `local x = x` reads an outer x. No
      // store is needed, since the value's stack position becomes the local's slot.
      DeclareTopAsLocal(name);
      if (_lex._token != ',')
        break;
      Lex();
    }
  }

  void ReturnStatement() {
    bool isyield = _lex._token == TK_YIELD;
    Lex();
    if (isyield) {
      // A single yield anywhere makes the whole function a generator, which Finish then takes into
      // account for _plainargc.
      _fs->proto->_bgenerator = true;
      if (IsEndOfStatement()) {
        Emit(OP_YIELD, 0, 0, 0);
      } else {
        CommaExpr();
        Emit(OP_YIELD, 1, 0, -1);
      }
      return;
    }
    if (IsEndOfStatement()) {
      Emit(OP_RETURN, 0, 0, 0);
      return;
    }
    SQInteger before = PC();
    ExpState e = Expression();
    // Read before Materialize, which clears the flag. With a comma the call is not the last
    // expression, so its result is not the one returned.
    bool tail = e.wascall && _lex._token != ',';
    Materialize(e);
    while (_lex._token == ',') {
      tail = false;
      Lex();
      Emit(OP_POP, 0, 0, -1);
      ExprValue();
    }
    // An active try block rules out a tail call, because its trap belongs to this frame and the
    // frame has to survive until the call is done.
    if (tail && _fs->ntraps == 0 && PC() > before) {
      SQInstruction& last = _fs->proto->_instructions.back();
      if (last.op == OP_CALL)
        last.op = OP_TAILCALL;
    }
    Emit(OP_RETURN, 1, 0, -1);
  }

  void BreakContinue() {
    bool isbreak = _lex._token == TK_BREAK;
    Lex();
    // find the target context
    SQInteger i = (SQInteger)_fs->loops.size() - 1;
    if (!isbreak) {
      while (i >= 0 && _fs->loops[(size_t)i].isswitch)
        i--;
    }
    if (i < 0)
      Error(isbreak ? "'break' has to be in a loop block" : "'continue' has to be in a loop block");
    LoopCtx& l = _fs->loops[(size_t)i];
    // Leaving through a jump skips the normal ends of the try blocks in between, so one POPTRAP is
    // emitted for each trap opened since the loop began.
    for (SQInteger t = _fs->ntraps; t > l.ntraps; t--)
      Emit(OP_POPTRAP, 0, 0, 0);
    SQInteger extra = _fs->depth - l.depth;
    if (extra > 0) {
      Emit(OP_CLOSE, 0, l.depth, 0);
      // The slots are removed at run time, but the compile-time depth stays the same. Code after
      // this statement is reached by other paths on which the locals still exist.
      Emit(OP_POPN, 0, extra, 0);
    }
    SQInteger j = EmitJump(OP_JMP, 0);
    if (isbreak)
      l.breaks.push_back(j);
    else
      l.continues.push_back(j);
  }

  // Declares a function as a member. `function f()` creates slot f on `this`. For `function
  // A::B::f()` the code loads A as a variable, fetches B from it and creates f there. NEWSLOT
  // leaves the value, which the statement then pops.
  void FunctionStatement() {
    Lex();
    std::string id = ExpectId();
    if (_lex._token == TK_DOUBLE_COLON) {
      Emit(OP_GETVAR, 0, StrLit(id), 1);
      while (_lex._token == TK_DOUBLE_COLON) {
        Lex();
        std::string next = ExpectId();
        if (_lex._token == TK_DOUBLE_COLON) {
          Emit(OP_GETK, 0, StrLit(next), 0);
        } else {
          id = next;
        }
      }
    } else {
      Emit(OP_GETLOCAL, 0, 0, 1);
    }
    Emit(OP_LOADK, 0, StrLit(id), 1);
    FunctionExpr(id, false);
    Emit(OP_NEWSLOT, 0, 0, -2);
    Emit(OP_POP, 0, 0, -1);
  }

  void ClassStatement() {
    Lex();
    // The class name is parsed as an expression, so `class a.b` works: its last step is left
    // pending and becomes the target of the new slot. A local name is rejected, because the class
    // is stored as a member.
    ExpState e = Prefixed();
    if (e.k == E_VAR) {
      Emit(OP_GETLOCAL, 0, 0, 1);
      Emit(OP_LOADK, 0, e.idx, 1);
    } else if (e.k == E_OBJK) {
      Emit(OP_LOADK, 0, e.idx, 1);
    } else if (e.k != E_OBJ) {
      Error("invalid class name");
    }
    ClassExpr();
    Emit(OP_NEWSLOT, 0, 0, -2);
    Emit(OP_POP, 0, 0, -1);
  }

  // Reads a literal value without emitting code, for use at compile time. Expressions are not
  // accepted, apart from a minus sign before a number.
  SQObjectPtr ExpectScalar() {
    SQObjectPtr v;
    switch (_lex._token) {
      case TK_INTEGER: v = SQObjectPtr(_lex._nvalue); break;
      case TK_FLOAT: v = SQObjectPtr(_lex._fvalue); break;
      case TK_STRING_LITERAL: v = MakeStr(_lex._svalue); break;
      case TK_TRUE: v = SQObjectPtr(true); break;
      case TK_FALSE: v = SQObjectPtr(false); break;
      case '-':
        Lex();
        if (_lex._token == TK_INTEGER)
          v = SQObjectPtr((SQInteger)(0ULL - (SQUnsignedInteger)_lex._nvalue));
        else if (_lex._token == TK_FLOAT)
          v = SQObjectPtr(-_lex._fvalue);
        else
          Error("scalar expected : integer, float");
        break;
      default: Error("scalar expected : integer, float, or string");
    }
    Lex();
    return v;
  }

  // Constants live in the shared state rather than in the compiler, so they outlast this
  // compilation. The table is created on first use.
  SQTable* ConstTable() {
    SQObjectPtr& c = _vm->ss()->_consts;
    if (sq_type_of(c) != OT_TABLE)
      c = SQObjectPtr(SQTable::Create(_vm->ss(), 0));
    return _table(c);
  }

  void ConstStatement() {
    Lex();
    std::string id = ExpectId();
    Expect('=');
    SQObjectPtr v = ExpectScalar();
    // The constant is stored while parsing, so names further down in the source resolve to it,
    // while uses above were already compiled as variables.
    ConstTable()->NewSlot(MakeStr(id), v);
    OptionalSemicolon();
  }

  void EnumStatement() {
    Lex();
    std::string id = ExpectId();
    Expect('{');
    SQObjectPtr table(SQTable::Create(_vm->ss(), 0));
    SQInteger counter = 0;
    while (_lex._token != '}') {
      std::string key = ExpectId();
      SQObjectPtr val;
      if (_lex._token == '=') {
        Lex();
        val = ExpectScalar();
      } else {
        // The counter advances for members without an explicit value and ignores the others: in
        // `enum E { a, b = 10, c }` a is 0, b is 10 and c is 1.
        val = SQObjectPtr(counter++);
      }
      _table(table)->NewSlot(MakeStr(key), val);
      if (_lex._token == ',')
        Lex();
    }
    Lex();
    ConstTable()->NewSlot(MakeStr(id), table);
  }

  // TRAP carries the jump to the handler. If the body finishes normally, POPTRAP disarms it and a
  // jump skips the handler. ntraps is raised just for the body, so a break inside it emits its own
  // POPTRAP while one inside the handler does not.
  void TryCatch() {
    Lex();
    SQInteger trap = Emit(OP_TRAP, 0, 0, 0);
    SQInteger depthattry = _fs->depth;
    _fs->ntraps++;
    ScopedStatement();
    _fs->ntraps--;
    Emit(OP_POPTRAP, 0, 0, 0);
    SQInteger jend = EmitJump(OP_JMP, 0);
    PatchJump(trap, PC());
    if (_lex._token != TK_CATCH)
      Error("expected 'catch'");
    Lex();
    Expect('(');
    std::string id = ExpectId();
    Expect(')');
    Scope s = BeginScope();
    // The handler starts from the stack height at the TRAP, with the thrown value on top. That
    // value becomes the catch variable, so Adj(1) accounts for a push that no emitted instruction
    // makes.
    _fs->depth = depthattry;
    Adj(1);
    DeclareTopAsLocal(id);
    Statement();
    EndScope(s);
    PatchJump(jend, PC());
  }
};

}  // namespace

// Turns compile errors into a false return with message and position. Running out of memory is
// reported the same way, with line and column set to zero because no source position applies. The
// output prototype is set only on success.
bool CompileScript(SQVM* vm, const std::string& source, const std::string& sourcename, SQObjectPtr& outproto,
                   std::string& err, SQInteger& line, SQInteger& column) {
  try {
    Compiler c(vm, source, sourcename);
    c.Compile(outproto);
    return true;
  } catch (SQCompileError& e) {
    err = e.msg;
    line = e.line;
    column = e.column;
    return false;
  } catch (std::bad_alloc&) {
    err = "out of memory";
    line = 0;
    column = 0;
    return false;
  }
}
