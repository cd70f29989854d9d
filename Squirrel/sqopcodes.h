// Bytecode of the Squirrel engine: a stack machine whose locals live in the frame's slots.
#pragma once

enum SQOpcode : unsigned short {
  OP_LOADNULL,
  OP_LOADBOOL,
  OP_LOADINT,
  OP_LOADK,
  OP_LOADROOT,
  OP_GETBASE,
  OP_GETLOCAL,
  OP_SETLOCAL,
  OP_SETLOCALP,
  OP_GETOUTER,
  OP_SETOUTER,
  OP_POP,
  OP_POPN,
  OP_DUP,
  OP_DUP2,
  OP_GETVAR,
  OP_SETVAR,
  OP_GET,
  OP_GETK,  // a = 1: the object is local d (GETLOCAL d folded in), the member is pushed
  OP_SET,
  OP_NEWSLOT,
  OP_DELETE,
  OP_PREPCALL,
  OP_PREPCALLK,  // a = 1: the object is local d (GETLOCAL d folded in)
  OP_CALL,
  OP_TAILCALL,
  OP_RETURN,
  OP_ADD,
  OP_SUB,
  OP_MUL,
  OP_DIV,
  OP_MOD,
  OP_BITW,
  OP_EQ,
  OP_NE,
  OP_CMP,
  OP_IN,
  OP_INSTANCEOF,
  OP_TYPEOF,
  OP_CLONE,
  OP_NEG,
  OP_NOT,
  OP_BNOT,
  OP_JMP,
  OP_JZ,
  OP_JNZ,
  OP_AND,
  OP_OR,
  OP_INCL,
  OP_INCO,
  OP_INCV,
  OP_INC,
  OP_CMPSETV,
  OP_CMPSET,
  OP_NEWTABLE,
  OP_NEWARRAY,
  OP_NEWSLOTT,
  OP_CLOSURE,
  OP_BINDENV,
  OP_CLASS,
  OP_NEWMEMBER,
  OP_FOREACH,
  OP_TRAP,
  OP_POPTRAP,
  OP_THROW,
  OP_YIELD,
  OP_RESUME,
  OP_CLOSE,
  // Fused forms the compiler emits for the common shapes of loops and arithmetic; each does
  // the work of the plain sequence named beside it in one dispatch.
  //   L = local slot, I = integer constant, S = value on the stack top.
  //   xxxLL / xxxLI: left local b, right local c / constant c; result to local d (d >= 0)
  //   and pushed when a != 0 (a is always 1 when d < 0).
  //   xxxSL / xxxSI: stack top op= local c / constant c.
  OP_ADDLL,
  OP_ADDLI,
  OP_ADDSL,
  OP_ADDSI,  // GETLOCAL b; GETLOCAL c / LOADINT c; ADD
  OP_SUBLL,
  OP_SUBLI,
  OP_SUBSL,
  OP_SUBSI,
  OP_MULLL,
  OP_MULLI,
  OP_MULSL,
  OP_MULSI,
  // compare (a = CMP_LT..CMP_GE) and jump by b when false (when true with CMP_JUMPIFTRUE
  // set in a); operands on the stack, locals c and d, or local c and constant d
  OP_JCMP,
  OP_JCMPLL,
  OP_JCMPLI,
  OP_JEQ,  // EQ (a = 0) or NE (a = 1) followed by JZ
  // bitwise operation a (BW_AND..BW_USHR), always pushed / applied to the stack top:
  OP_BITWLL,
  OP_BITWLI,  // GETLOCAL b; GETLOCAL c / LOADINT c; BITW a
  OP_BITWSL,
  OP_BITWSI,  // stack top op= local c / constant c
  // `local b op= value` (a = AR_ADD..AR_MOD, | ARITHL_NOPUSH when the result is unused) with
  // the value on the stack top, for values whose code runs no script (so reading the local
  // after it is the same as before it); the result replaces the value
  OP_ARITHL,
  OP_LAST_OPCODE = OP_ARITHL
};

// OP_CMP sub-operations
enum { CMP_LT = 0, CMP_LE, CMP_GT, CMP_GE, CMP_3W };
// flag in the a of OP_JCMP* (the bottom test of a loop jumps back while the condition holds)
enum { CMP_OPMASK = 7, CMP_JUMPIFTRUE = 8 };
// OP_BITW sub-operations
enum { BW_AND = 0, BW_OR, BW_XOR, BW_SHL, BW_SHR, BW_USHR };
// arithmetic sub-operations used by compound assignment
enum { AR_ADD = 0, AR_SUB, AR_MUL, AR_DIV, AR_MOD };
// OP_ARITHL flag
enum { ARITHL_NOPUSH = 8 };
// OP_INC* flags
enum { INC_POSTFIX = 1, INC_DEC = 2, INC_NOPUSH = 4 };
