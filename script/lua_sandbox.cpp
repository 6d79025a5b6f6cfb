// Documented in lua_sandbox.h.
#include "script/lua_sandbox.h"

#include <lua5.4/lauxlib.h>
#include <lua5.4/lua.h>
#include <lua5.4/lualib.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace wl::script {

namespace {

// Runs a Lua state inside limits: the constructor creates it on a counting allocator, opens the
// chosen libraries, then swaps the calls that reach files for narrower ones. That order matters,
// as the second step wraps or saves functions the first put in place. A script later enters
// through C closures that carry what they need as upvalues, the original load in one and the
// folder in the other. The allocator's counters live in the sandbox object, so it must outlive the
// Lua state.
void* CappedAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    auto* alloc = static_cast<CSandbox::SAlloc*>(ud);
    // Without a block, osize names the kind of object, not a size.
    std::size_t old = ptr ? osize : 0;
    if (nsize == 0) {
        std::free(ptr);
        alloc->m_nUsed -= old;
        return nullptr;
    }
    if (nsize > old && alloc->m_nUsed - old + nsize > alloc->m_nCap) {
        alloc->m_bHitCap = true;
        return nullptr;
    }
    void* block = std::realloc(ptr, nsize);
    if (block) alloc->m_nUsed = alloc->m_nUsed - old + nsize;
    return block;
}

// The libraries a script gets, by name.
constexpr luaL_Reg kLibraries[] = {
    {LUA_GNAME, luaopen_base},       {LUA_STRLIBNAME, luaopen_string}, {LUA_TABLIBNAME, luaopen_table},
    {LUA_MATHLIBNAME, luaopen_math}, {LUA_UTF8LIBNAME, luaopen_utf8},  {LUA_COLIBNAME, luaopen_coroutine},
};
constexpr const char* kOsKept[] = {"time", "clock", "date"};
constexpr const char* kBaseGone[] = {"dofile", "loadfile"};

// load(chunk [, name [, mode [, env]]]) with the mode always "t".
int TextOnlyLoad(lua_State* lua) {
    // A missing name or mode is padded with nil so that slot 3 exists. A fourth argument is left
    // alone and a missing one is not added, because load treats an env of nil differently from no
    // env: load("x") grows from 1 argument to 3, not 4.
    int args = lua_gettop(lua);
    if (args < 3) lua_settop(lua, 3);
    lua_pushliteral(lua, "t");
    lua_replace(lua, 3);
    lua_pushvalue(lua, lua_upvalueindex(1));
    // The original load goes beneath its arguments, so the argument count is the stack height less
    // one.
    lua_insert(lua, 1);
    lua_call(lua, lua_gettop(lua) - 1, LUA_MULTRET);
    return lua_gettop(lua);
}

// Accepts 1 to 64 characters. Dots and slashes are refused, so a name can neither climb out of the
// folder nor go down into another. The cast matters because isalnum is undefined for negative char
// values.
bool IsPlainName(const char* name) {
    if (!name || !*name || std::strlen(name) > 64) return false;
    for (const char* c = name; *c; ++c)
        if (!(std::isalnum(static_cast<unsigned char>(*c)) || *c == '_' || *c == '-')) return false;
    return true;
}

// The text of the file, or false. Kept apart so no C++ object lives across a Lua error.
bool ReadScript(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

// Loads folder/name.lua as text into the top of the stack; false with a message pushed.
bool LoadModule(lua_State* lua, const char* folder, const char* name) {
    std::string path = (std::filesystem::path(folder) / (std::string(name) + ".lua")).string();
    std::string text;
    if (!ReadScript(path, text)) {
        lua_pushfstring(lua, "require: no script '%s.lua' in the script's folder", name);
        return false;
    }
    std::string chunk = "@" + path;
    // Leaves one value on the stack either way, the compiled chunk or the error message. The "@"
    // makes Lua treat the rest of the chunk name as a file name in its messages.
    return luaL_loadbufferx(lua, text.data(), text.size(), chunk.c_str(), "t") == LUA_OK;
}

// require(name): name.lua from the script's own folder, loaded once.
int Require(lua_State* lua) {
    const char* name = luaL_checkstring(lua, 1);
    if (!IsPlainName(name)) return luaL_error(lua, "require: '%s' is not a plain script name (letters, digits, _ and -)", name);
    // Extra arguments are dropped so that the table of loaded modules lands at index 2, which the
    // steps below rely on.
    lua_settop(lua, 1);
    lua_getfield(lua, LUA_REGISTRYINDEX, "wrenline.loaded");
    if (lua_getfield(lua, 2, name) != LUA_TNIL) return 1;
    lua_pop(lua, 1);
    if (!LoadModule(lua, lua_tostring(lua, lua_upvalueindex(1)), name)) {
        // The message names the file and line of the require.
        luaL_where(lua, 1);
        // The position goes under the message, so the two join as "file:line: message".
        lua_insert(lua, -2);
        lua_concat(lua, 2);
        return lua_error(lua);
    }
    // The module receives its own name as its argument, and one result is kept.
    lua_pushvalue(lua, 1);
    lua_call(lua, 1, 1);
    // A module that returns nothing is recorded as true. Storing nil would leave no entry, and the
    // next require would run the file again.
    if (lua_isnil(lua, -1)) {
        lua_pop(lua, 1);
        lua_pushboolean(lua, 1);
    }
    lua_pushvalue(lua, -1);
    lua_setfield(lua, 2, name);
    return 1;
}

}  // namespace

CSandbox::CSandbox(std::string folder, std::size_t memoryCap) : m_strFolder(std::move(folder)) {
    // The cap must be set before lua_newstate, whose first allocations already go through
    // CappedAlloc; with a cap of 0 they would be refused and the state stay null.
    m_alloc.m_nCap = memoryCap;
    m_pLua = lua_newstate(CappedAlloc, &m_alloc);
    if (!m_pLua) return;
    OpenLibraries();
    Restrict();
}

// lua_close frees its blocks through m_alloc, which still exists here because members are
// destroyed after this body.
CSandbox::~CSandbox() {
    if (m_pLua) lua_close(m_pLua);
}

void CSandbox::OpenLibraries() {
    for (const luaL_Reg& library : kLibraries) {
        luaL_requiref(m_pLua, library.name, library.func, 1);
        lua_pop(m_pLua, 1);
    }
    // The os library is opened aside, and only its clock calls are kept.
    lua_pushcfunction(m_pLua, luaopen_os);
    lua_call(m_pLua, 0, 1);
    lua_newtable(m_pLua);
    for (const char* name : kOsKept) {
        // Index -2 is the full library here, and the new table on the next line, once the value
        // has been pushed.
        lua_getfield(m_pLua, -2, name);
        lua_setfield(m_pLua, -2, name);
    }
    lua_setglobal(m_pLua, "os");
    lua_pop(m_pLua, 1);
}

void CSandbox::Restrict() {
    for (const char* name : kBaseGone) {
        lua_pushnil(m_pLua);
        lua_setglobal(m_pLua, name);
    }
    lua_getglobal(m_pLua, "load");
    // The original load survives only as upvalue 1 of the wrapper, which takes over its global
    // name.
    lua_pushcclosure(m_pLua, TextOnlyLoad, 1);
    lua_setglobal(m_pLua, "load");
    lua_newtable(m_pLua);
    lua_setfield(m_pLua, LUA_REGISTRYINDEX, "wrenline.loaded");
    lua_pushstring(m_pLua, m_strFolder.c_str());
    lua_pushcclosure(m_pLua, Require, 1);
    lua_setglobal(m_pLua, "require");
    lua_getglobal(m_pLua, "string");
    lua_getfield(m_pLua, -1, "find");
    // luaL_ref pops the function and keeps it in the registry, so a script that later replaces
    // string.find does not change what PushFind pushes.
    m_nFindRef = luaL_ref(m_pLua, LUA_REGISTRYINDEX);
    lua_pop(m_pLua, 1);
}

// Needs a state that was made. Lua copies the main thread's extra space into each new coroutine,
// so setting the pointer before the script runs lets UserOf find it from a coroutine too.
void CSandbox::SetUser(void* user) { std::memcpy(lua_getextraspace(m_pLua), &user, sizeof user); }

void* CSandbox::UserOf(lua_State* lua) {
    void* user = nullptr;
    std::memcpy(&user, lua_getextraspace(lua), sizeof user);
    return user;
}

int CSandbox::LoadText(const std::string& text, const std::string& path) {
    std::string chunk = "@" + path;
    return luaL_loadbufferx(m_pLua, text.data(), text.size(), chunk.c_str(), "t");
}

void CSandbox::PushFind(lua_State* lua) const { lua_rawgeti(lua, LUA_REGISTRYINDEX, m_nFindRef); }

std::string CSandbox::CapText() const {
    return "the script's memory cap of " + std::to_string(m_alloc.m_nCap / (std::size_t{1024} * 1024)) + " MB was reached";
}

// Keeps the hook function already installed and only changes its count to 1, so a hook must have
// been set on this thread before.
void CSandbox::AbortEveryInstruction(lua_State* lua) { lua_sethook(lua, lua_gethook(lua), LUA_MASKCOUNT, 1); }

}  // namespace wl::script
