// Linked ahead of the module's own code in tervanix_update, "a later build":
// a megabyte of int3 at the start of its code, more than the first build's
// code is long, so every code address of the first build lands on a trap in
// this one instead of running something at random.
asm(".section .text\n"
    ".fill 0x100000, 1, 0xcc\n"
    ".text\n");
