// Shared stream machinery of the blob and io libraries.
#pragma once

#include "sqaccount.h"
#include "sqstdlib.h"

#include <algorithm>
#include <cstring>
#include <vector>

#define SQSTD_BLOB_TYPE_TAG ((SQUserPointer)(uintptr_t)(SQSTD_STREAM_TYPE_TAG | 0x00000002))
#define SQSTD_FILE_TYPE_TAG ((SQUserPointer)(uintptr_t)(SQSTD_STREAM_TYPE_TAG | 0x00000001))

// Growable byte buffer with a cursor. resize() only changes the capacity when growing
// (scripts rely on len() staying put); writes past the end extend the data.
// The buffer is charged to the VM group's memory use (std::bad_alloc past its limit).
struct SQBlob : public SQStream {
  SQBlob(HSQUIRRELVM v, SQInteger size) : _group(sq_memorygroup(v)), _size(size) { SetCapacity((size_t)size); }
  ~SQBlob() override { sq_refundmemory(_group, _buf.size()); }
  SQBlob(const SQBlob&) = delete;
  SQBlob& operator=(const SQBlob&) = delete;
  static constexpr SQInteger kMaxSize = (SQInteger)1 << 26;
  SQInteger Write(void* buffer, SQInteger size) override {
    if (size < 0 || _ptr + size > kMaxSize)
      return 0;  // the caller reports an io error
    if (_ptr + size > (SQInteger)_buf.size())
      SetCapacity(std::max((size_t)(_ptr + size), _buf.size() * 2));
    std::memcpy(_buf.data() + _ptr, buffer, (size_t)size);
    _ptr += size;
    if (_ptr > _size)
      _size = _ptr;
    return size;
  }
  SQInteger Read(void* buffer, SQInteger size) override {
    SQInteger n = size;
    if (_ptr + n > _size)
      n = _size - _ptr;
    if (n <= 0)
      return 0;
    std::memcpy(buffer, _buf.data() + _ptr, (size_t)n);
    _ptr += n;
    return n;
  }
  bool Resize(SQInteger n) {
    if (n < 0)
      return false;
    if (n > (SQInteger)_buf.size() || n < _size)
      SetCapacity((size_t)n);
    if (n < _size)
      _size = n;
    if (_ptr > _size)
      _ptr = _size;
    return true;
  }
  SQInteger Flush() override { return 0; }
  SQInteger Tell() override { return _ptr; }
  SQInteger Len() override { return _size; }
  SQInteger Seek(SQInteger offset, SQInteger origin) override {
    SQInteger np;
    switch (origin) {
      case SQ_SEEK_SET: np = offset; break;
      case SQ_SEEK_END: np = _size + offset; break;
      case SQ_SEEK_CUR: np = _ptr + offset; break;
      default: return -1;
    }
    if (np < 0 || np > _size)
      return -1;
    _ptr = np;
    return 0;
  }
  bool IsValid() override { return true; }
  bool EOS() override { return _ptr >= _size; }
  unsigned char* GetBuf() { return _buf.data(); }
  void SetCapacity(size_t n) {
    size_t old = _buf.size();
    if (n > old) {
      sq_chargememory(_group, n - old);
      try {
        _buf.resize(n);
      } catch (...) {
        sq_refundmemory(_group, n - old);
        throw;
      }
    } else {
      _buf.resize(n);
      sq_refundmemory(_group, old - n);
    }
  }
  SQSharedState* _group;
  std::vector<unsigned char> _buf;
  SQInteger _size;
  SQInteger _ptr = 0;
};

SQRESULT declare_stream(HSQUIRRELVM v, const SQChar* name, SQUserPointer typetag, const SQChar* reg_name,
                        const SQRegFunction* methods, const SQRegFunction* globals);
