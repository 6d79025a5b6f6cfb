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
int TextOnlyLoad(lua_State* L) {
    int args = lua_gettop(L);
    if (args < 3) lua_settop(L, 3);
    lua_pushliteral(L, "t");
    lua_replace(L, 3);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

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
bool LoadModule(lua_State* L, const char* folder, const char* name) {
    std::string path = (std::filesystem::path(folder) / (std::string(name) + ".lua")).string();
    std::string text;
    if (!ReadScript(path, text)) {
        lua_pushfstring(L, "require: no script '%s.lua' in the script's folder", name);
        return false;
    }
    std::string chunk = "@" + path;
    return luaL_loadbufferx(L, text.data(), text.size(), chunk.c_str(), "t") == LUA_OK;
}

// require(name): name.lua from the script's own folder, loaded once.
int Require(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    if (!IsPlainName(name)) return luaL_error(L, "require: '%s' is not a plain script name (letters, digits, _ and -)", name);
    lua_settop(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, "wrenline.loaded");
    if (lua_getfield(L, 2, name) != LUA_TNIL) return 1;
    lua_pop(L, 1);
    if (!LoadModule(L, lua_tostring(L, lua_upvalueindex(1)), name)) {
        // The message names the file and line of the require.
        luaL_where(L, 1);
        lua_insert(L, -2);
        lua_concat(L, 2);
        return lua_error(L);
    }
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_pushboolean(L, 1);
    }
    lua_pushvalue(L, -1);
    lua_setfield(L, 2, name);
    return 1;
}

}  // namespace

CSandbox::CSandbox(std::string folder, std::size_t memoryCap) : m_strFolder(std::move(folder)) {
    m_alloc.m_nCap = memoryCap;
    m_L = lua_newstate(CappedAlloc, &m_alloc);
    if (!m_L) return;
    OpenLibraries();
    Restrict();
}

CSandbox::~CSandbox() {
    if (m_L) lua_close(m_L);
}

void CSandbox::OpenLibraries() {
    for (const luaL_Reg& library : kLibraries) {
        luaL_requiref(m_L, library.name, library.func, 1);
        lua_pop(m_L, 1);
    }
    // The os library is opened aside, and only its clock calls are kept.
    lua_pushcfunction(m_L, luaopen_os);
    lua_call(m_L, 0, 1);
    lua_newtable(m_L);
    for (const char* name : kOsKept) {
        lua_getfield(m_L, -2, name);
        lua_setfield(m_L, -2, name);
    }
    lua_setglobal(m_L, "os");
    lua_pop(m_L, 1);
}

void CSandbox::Restrict() {
    for (const char* name : kBaseGone) {
        lua_pushnil(m_L);
        lua_setglobal(m_L, name);
    }
    lua_getglobal(m_L, "load");
    lua_pushcclosure(m_L, TextOnlyLoad, 1);
    lua_setglobal(m_L, "load");
    lua_newtable(m_L);
    lua_setfield(m_L, LUA_REGISTRYINDEX, "wrenline.loaded");
    lua_pushstring(m_L, m_strFolder.c_str());
    lua_pushcclosure(m_L, Require, 1);
    lua_setglobal(m_L, "require");
    lua_getglobal(m_L, "string");
    lua_getfield(m_L, -1, "find");
    m_nFindRef = luaL_ref(m_L, LUA_REGISTRYINDEX);
    lua_pop(m_L, 1);
}

void CSandbox::SetUser(void* user) { std::memcpy(lua_getextraspace(m_L), &user, sizeof user); }

void* CSandbox::UserOf(lua_State* L) {
    void* user = nullptr;
    std::memcpy(&user, lua_getextraspace(L), sizeof user);
    return user;
}

int CSandbox::LoadText(const std::string& text, const std::string& path) {
    std::string chunk = "@" + path;
    return luaL_loadbufferx(m_L, text.data(), text.size(), chunk.c_str(), "t");
}

void CSandbox::PushFind(lua_State* L) const { lua_rawgeti(L, LUA_REGISTRYINDEX, m_nFindRef); }

std::string CSandbox::CapText() const {
    return "the script's memory cap of " + std::to_string(m_alloc.m_nCap / (1024 * 1024)) + " MB was reached";
}

void CSandbox::AbortEveryInstruction(lua_State* L) { lua_sethook(L, lua_gethook(L), LUA_MASKCOUNT, 1); }

}  // namespace wl::script
