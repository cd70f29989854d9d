// A realistic native module: an in-memory key-value store as a script class.
//
//   server.xml:  <modules><module src="modules/keyvalue"/></modules>
//   Lua:         local s = module.kv.Store("scores")
//                s:set("alice", 10); print(s:get("alice"), s.count, s.name)
//   JavaScript:  const s = new module.kv.Store("scores"); s.set("alice", 10);
//   Squirrel:    local s = module.kv.Store("scores"); s.set("alice", 10);
//
// Store(name?)        constructor; name defaults to "store"
// set(key, value)     keeps a copy of any value (numbers, strings, vectors, arrays, maps, ...)
// get(key)            the value, or null when the key is absent
// remove(key)         true when the key was present
// keys()              an array of the keys, sorted
// clear()
// count               read-only property: number of keys
// name                read-write property
// The store's memory goes when scripts drop their last reference (the destructor).

#include "Engine/CorvelModule.h"

#include <map>
#include <string>
#include <vector>

using namespace Corvel3D::Interfaces;

namespace {

// Backs a script class with a native, string-keyed map of argument values. Registration creates
// the class in the module's namespace and fills one shared global, which the constructor and
// methods read afterwards, so it must be complete before the first instance is made. Each script
// object carries its store as private data, and the methods and property accessors recover it
// through This before doing anything else. Values enter the map as clones that it owns, and a
// destructor attached during construction frees the store together with its object.
struct tStore {
  std::string m_Name = "store";
  // The ordered map is what makes Keys return a sorted list without a sort of its own.
  std::map<std::string, IArgument*> m_Values;  // each holds one reference

  ~tStore() { Clear(); }
  void Clear() {
    // The map holds raw pointers, so erasing entries alone would not drop their references; each
    // is released first.
    for (auto& [key, value] : m_Values)
      value->Release();
    m_Values.clear();
  }
};

// Both pointers own a reference while the module is registered, and UnregisterModule gives them
// back.
struct tModule {
  IModuleInterface* m_pInterface = nullptr;
  IReflectedClass* m_pStoreClass = nullptr;
};
tModule g_Module;

// The store behind the receiver of a method call, or null after raising the error.
tStore* This(INativeState* state) {
  IBaseObject* object = nullptr;
  if (!state->CheckThis(&object, g_Module.m_pStoreClass))
    return nullptr;
  // The result is borrowed from the object: callers must not delete it or keep it beyond the
  // current call.
  auto* store = static_cast<tStore*>(object->GetPrivate());
  object->Release();
  if (!store)
    state->SetError("Store has no data");
  return store;
}

// An empty key is legal, so the returned text cannot signal failure; ok does. "" gives an empty
// string with ok true, a failed check gives an empty string with ok false.
std::string Key(INativeState* state, size_t index, bool& ok) {
  size_t length = 0;
  const char* key = state->CheckString(index, &length);
  ok = key != nullptr;
  return ok ? std::string(key, length) : std::string();
}

void FreeStore(IBaseObject* object, void*) { delete static_cast<tStore*>(object->GetPrivate()); }

bool Construct(INativeState* state, int argc, void*) {
  auto store = new tStore();
  // Without an argument the store keeps its default name.
  if (argc >= 1) {
    size_t length = 0;
    const char* name = state->CheckString(0, &length);
    if (!name) {
      delete store;
      return false;
    }
    store->m_Name.assign(name, length);
  }
  IBaseObject* object = nullptr;
  if (g_Module.m_pInterface->CreateInstance(ID_BaseObject, reinterpret_cast<void**>(&object)) != RESULT_OK) {
    delete store;
    state->SetError("Cannot create a Store");
    return false;
  }
  object->AssignClass(g_Module.m_pStoreClass);
  object->SetPrivate(store);
  // Up to here each failing path has to delete the store itself. From here the object's destructor
  // does it, so a delete further down would free it twice.
  object->AddDestructor(FreeStore, nullptr);
  const bool ok = state->ReturnObject(object) == RESULT_OK;
  object->Release();
  return ok;
}

bool Set(INativeState* state, int, void*) {
  tStore* store = This(state);
  bool ok = false;
  // ok stays false when This fails, so the single test below covers both a missing store and a bad
  // key.
  const std::string key = store ? Key(state, 0, ok) : std::string();
  if (!ok)
    return false;
  IArgument* value = nullptr;
  IArgument* copy = nullptr;
  if (state->GetArgument(1, &value) != RESULT_OK) {
    state->SetError("Expected a value for argument 2");
    return false;
  }
  // Cloning comes before the map is touched, so a value that cannot be copied leaves the old entry
  // in place.
  const Result cloned = value->Clone(&copy);
  value->Release();
  if (cloned != RESULT_OK) {
    state->SetError("This value cannot be stored");
    return false;
  }
  // operator[] inserts a null pointer for a new key, hence the test before Release. Setting "a" to
  // 1 and then to 2 finds null the first time and releases the clone of 1 the second time; the
  // count stays 1.
  IArgument*& slot = store->m_Values[key];
  if (slot)
    slot->Release();
  slot = copy;
  return true;
}

bool Get(INativeState* state, int, void*) {
  tStore* store = This(state);
  bool ok = false;
  const std::string key = store ? Key(state, 0, ok) : std::string();
  if (!ok)
    return false;
  auto found = store->m_Values.find(key);
  // An absent key is a normal result and not an error. A found value is passed on without a clone,
  // and the map keeps its reference.
  return (found == store->m_Values.end() ? state->ReturnNull() : state->Return(found->second)) == RESULT_OK;
}

bool Remove(INativeState* state, int, void*) {
  tStore* store = This(state);
  bool ok = false;
  const std::string key = store ? Key(state, 0, ok) : std::string();
  if (!ok)
    return false;
  auto found = store->m_Values.find(key);
  const bool present = found != store->m_Values.end();
  if (present) {
    // Released before erase, because erasing destroys the only pointer to the value.
    found->second->Release();
    store->m_Values.erase(found);
  }
  return state->ReturnBoolean(present) == RESULT_OK;
}

bool Keys(INativeState* state, int, void*) {
  tStore* store = This(state);
  if (!store)
    return false;
  IArgumentFactory* factory = nullptr;
  if (g_Module.m_pInterface->CreateInstance(ID_ArgumentFactory, reinterpret_cast<void**>(&factory)) != RESULT_OK)
    return false;
  IArgument* list = nullptr;
  IArray* array = nullptr;
  // Once ok turns false the loop and the return below do nothing more, while the releases at the
  // end still run for whatever was obtained.
  bool ok = factory->CreateArray(&list) == RESULT_OK &&
            list->GetInterface(ID_Array, reinterpret_cast<void**>(&array)) == RESULT_OK;
  for (auto it = store->m_Values.begin(); ok && it != store->m_Values.end(); ++it) {
    IArgument* key = nullptr;
    ok =
        factory->CreateString(&key, it->first.data(), it->first.size()) == RESULT_OK && array->Insert(key) == RESULT_OK;
    if (key)
      key->Release();
  }
  ok = ok && state->Return(list) == RESULT_OK;
  if (array)
    array->Release();
  if (list)
    list->Release();
  factory->Release();
  return ok;
}

bool Clear(INativeState* state, int, void*) {
  tStore* store = This(state);
  if (!store)
    return false;
  // Only the entries go; the name stays and the store can be filled again.
  store->Clear();
  return true;
}

bool GetCount(INativeState* state, int, void*) {
  tStore* store = This(state);
  return store && state->ReturnInt32(static_cast<int32_t>(store->m_Values.size())) == RESULT_OK;
}

bool GetName(INativeState* state, int, void*) {
  tStore* store = This(state);
  return store && state->ReturnString(store->m_Name.data(), store->m_Name.size()) == RESULT_OK;
}

bool SetName(INativeState* state, int, void*) {
  tStore* store = This(state);
  if (!store)
    return false;
  size_t length = 0;
  const char* name = state->CheckString(0, &length);
  // Tested before assigning, so a rejected value leaves the old name.
  if (!name)
    return false;
  store->m_Name.assign(name, length);
  return true;
}

bool ToString(INativeState* state, int, void*) {
  tStore* store = This(state);
  if (!store)
    return false;
  // A store named "scores" with two entries gives "Store(scores, 2 keys)".
  const std::string text = "Store(" + store->m_Name + ", " + std::to_string(store->m_Values.size()) + " keys)";
  return state->ReturnString(text.data(), text.size()) == RESULT_OK;
}

bool Register(IModuleInterface* moduleInterface) {
  IReflectedNamespace* ns = nullptr;
  if (moduleInterface->SetInternalName("kv") != RESULT_OK || moduleInterface->GetNamespace(&ns) != RESULT_OK)
    return false;
  IReflectedClass* store = nullptr;
  const bool ok = ns->NewClass(&store, "Store", nullptr) == RESULT_OK;
  ns->Release();
  if (!ok)
    return false;
  g_Module.m_pStoreClass = store;  // kept until UnregisterModule
  store->RegisterConstructor("|s", Construct, nullptr);
  // The leading t stands for the receiver, which argument indexes skip: Set reads its key at 0 and
  // its value at 1.
  store->RegisterFunction("set", "ts.", Set, nullptr);
  store->RegisterFunction("get", "ts", Get, nullptr);
  store->RegisterFunction("remove", "ts", Remove, nullptr);
  store->RegisterFunction("keys", "t", Keys, nullptr);
  store->RegisterFunction("clear", "t", Clear, nullptr);
  store->RegisterToString(ToString, nullptr);
  // The null in place of a setter is what makes count read-only.
  store->AddProperty(nullptr, "count", TYPE_INTEGER, GetCount, nullptr);
  store->AddProperty(nullptr, "name", TYPE_STRING, GetName, SetName);
  return true;
}

}  // namespace

CORVEL_MODULE_NAME("kv");

CORVEL_REGISTER_MODULE(, moduleInterface) {
  // Register returns false only before it stores the class pointer, so nothing in g_Module needs
  // undoing here.
  if (!Register(moduleInterface)) {
    moduleInterface->SetError("keyvalue: registration refused");
    return nullptr;
  }
  // Kept for CreateInstance in constructors and methods.
  moduleInterface->AddRef();
  g_Module.m_pInterface = moduleInterface;
  // The same pointer comes back as value in the unregister function.
  return &g_Module;
}

CORVEL_UNREGISTER_MODULE(value) {
  auto* module = static_cast<tModule*>(value);
  if (module->m_pStoreClass)
    module->m_pStoreClass->Release();
  if (module->m_pInterface)
    module->m_pInterface->Release();
  *module = {};
}
