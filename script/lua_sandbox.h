// CSandbox: the Lua 5.4 state a script runs in, and what it may reach.
//
// Principles of operation: the state opens the base, string, table, math, utf8 and
// coroutine libraries and an os table of time, clock and date only; there is no io, no
// os.execute, no package library and so no C modules. load takes text only (a
// precompiled chunk is refused), dofile and loadfile are gone, and require(name) loads
// name.lua from the script's own folder only, a plain name without a path. Every
// allocation goes through a counting allocator that refuses what would pass the cap; the
// run ends once it has. One thread uses a sandbox; it is destroyed with the run.
//
// Error contract: LoadText returns Lua's status with the message (file:line) on the
// stack; nothing throws.
#pragma once

#include <cstddef>
#include <string>

struct lua_State;

namespace wl::script {

class CSandbox {
public:
    CSandbox(std::string folder, std::size_t memoryCap);
    ~CSandbox();
    CSandbox(const CSandbox&) = delete;
    CSandbox& operator=(const CSandbox&) = delete;

    // Null when the state could not be made.
    lua_State* State() const { return m_pLua; }
    // The run's own pointer, kept in the state's extra space.
    void SetUser(void* user);
    static void* UserOf(lua_State* lua);

    // Loads text as the main chunk, named by path in messages.
    int LoadText(const std::string& text, const std::string& path);
    // Pushes string.find as it was when the state was made.
    void PushFind(lua_State* lua) const;

    bool HitCap() const { return m_alloc.m_bHitCap; }
    std::string CapText() const;
    std::size_t BytesInUse() const { return m_alloc.m_nUsed; }
    // From now on the hook runs at every instruction, so no pcall of the script can
    // hold the run's end off.
    void AbortEveryInstruction(lua_State* lua);

    struct SAlloc {
        std::size_t m_nUsed = 0;
        std::size_t m_nCap = 0;
        bool m_bHitCap = false;
    };

private:
    void OpenLibraries();
    void Restrict();

    std::string m_strFolder;
    SAlloc m_alloc;
    lua_State* m_pLua = nullptr;
    int m_nFindRef = 0;
};

}  // namespace wl::script
