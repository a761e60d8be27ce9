# Sourced by gdb attached to a Wine process that winedbg cannot attach to (a process in
# its exit holds the loader lock, which winedbg's attach needs). For every thread it
# prints the Windows side of the stack: the registers Wine saved when the thread entered
# its current system call, then every word of the stack above that point that falls into
# a loaded module, named through addr2line. Words of frames that have returned show up
# too, so read it from the top down and trust the frames that make a call chain.
import re
import subprocess

import gdb

MAX_WORDS = 400  # module addresses shown per thread
TEB_STACK_BASE, TEB_STACK_LIMIT = 0x08, 0x10
TEB_SYSCALL_FRAME = 0x328  # amd64 thread data in the TEB: the current syscall frame
FRAME_RIP, FRAME_RSP = 0x70, 0x88

inferior = gdb.selected_inferior()


def word(address):
    return int.from_bytes(inferior.read_memory(address, 8).tobytes(), 'little')


def modules():
    """File, load address, end of image and preferred base of every mapped module."""
    lowest = {}
    for line in open('/proc/%d/maps' % inferior.pid):
        parts = line.split()
        if len(parts) >= 6 and parts[5].lower().endswith(('.dll', '.exe')):
            start = int(parts[0].split('-')[0], 16)
            lowest[parts[5]] = min(start, lowest.get(parts[5], start))
    found = []
    for path, start in lowest.items():
        header = subprocess.run(['x86_64-w64-mingw32-objdump', '-p', path],
                                capture_output=True, text=True).stdout
        size = re.search(r'SizeOfImage\s+([0-9a-fA-F]+)', header)
        base = re.search(r'ImageBase\s+([0-9a-fA-F]+)', header)
        if size and base:
            found.append((path, start, start + int(size.group(1), 16), int(base.group(1), 16)))
    return found


def names(module, addresses):
    """addr2line's function and line for each address in one module, in one run."""
    path, start, _, base = module
    out = subprocess.run(['x86_64-w64-mingw32-addr2line', '-f', '-C', '-e', path] +
                         ['0x%x' % (a - start + base) for a in addresses],
                         capture_output=True, text=True).stdout.split('\n')
    shown = {}
    for i, address in enumerate(addresses):
        function = out[2 * i] if 2 * i < len(out) else '??'
        where = out[2 * i + 1] if 2 * i + 1 < len(out) else ''
        shown[address] = '%s+0x%x %s %s' % (path.split('/')[-1], address - start, function, where)
    return shown


def main():
    loaded = modules()

    def module_of(address):
        for module in loaded:
            if module[1] <= address < module[2]:
                return module
        return None

    # First every thread's words, then one addr2line run per module for all of them.
    threads = []
    for thread in inferior.threads():
        thread.switch()
        try:
            teb = int(gdb.parse_and_eval('$gs_base'))
            base, limit = word(teb + TEB_STACK_BASE), word(teb + TEB_STACK_LIMIT)
            frame = word(teb + TEB_SYSCALL_FRAME)
            rsp, rip = word(frame + FRAME_RSP), word(frame + FRAME_RIP)
        except (gdb.error, gdb.MemoryError) as e:
            threads.append(('thread %d (unix %d): no Windows stack (%s)' % (thread.num, thread.ptid[1], e), []))
            continue
        head = 'thread %d (unix %d), stack pointer 0x%x:' % (thread.num, thread.ptid[1], rsp)
        found = [('rip', rip)] if module_of(rip) else []
        if limit <= rsp < base:
            address = rsp
            while address < base and len(found) < MAX_WORDS:
                value = word(address)
                if module_of(value):
                    found.append(('[0x%x]' % address, value))
                address += 8
        else:
            head += ' (outside the thread\'s stack)'
        threads.append((head, found))

    wanted = {}
    for _, found in threads:
        for _, value in found:
            wanted.setdefault(module_of(value), set()).add(value)
    shown = {}
    for module, addresses in wanted.items():
        shown.update(names(module, sorted(addresses)))
    for head, found in threads:
        print(head)
        for where, value in found:
            print('  %s %s' % (where, shown[value]))


main()
