// void stack_probe_call(probe_call* call), cdecl, i386.
//
// Pushes call->words itself (last word first, so the first argument lies at
// the lowest address), calls call->function and measures how far the stack
// pointer moved back: a stdcall callee pops its arguments, a cdecl one pops
// nothing. The stack is put back from the frame pointer whatever the callee
// did, so a wrong convention shows up as a figure, not as a crash.
// A value the callee left on the x87 stack (a double result) is popped into
// call->st0 so that the register stack is empty again on return.

        .text
        .globl  stack_probe_call
        .type   stack_probe_call, @function
stack_probe_call:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    8(%ebp), %ebx           // ebx: the probe_call, kept across the call

        // Choose the stack pointer s0 from which the words are pushed so that
        // the stack is 16-byte aligned at the call, as the i386 ABI of Linux
        // expects: s0 - 4 * count must be a multiple of 16.
        movl    8(%ebx), %ecx           // word count
        movl    %esp, %eax
        subl    $16, %eax
        andl    $-16, %eax
        leal    0(,%ecx,4), %edx
        andl    $15, %edx
        addl    %edx, %eax
        movl    %eax, %esp
        movl    %esp, %esi              // esi: s0, kept across the call

        movl    4(%ebx), %edi           // the words
1:      testl   %ecx, %ecx
        jz      2f
        decl    %ecx
        pushl   (%edi,%ecx,4)
        jmp     1b

2:      fnstsw  28(%ebx)
        call    *(%ebx)
        movl    %eax, 24(%ebx)

        // popped = esp after the call - (s0 - 4 * count)
        movl    %esp, %ecx
        subl    %esi, %ecx
        movl    8(%ebx), %edx
        leal    (%ecx,%edx,4), %ecx
        movl    %ecx, 12(%ebx)

        fnstsw  30(%ebx)
        movzwl  28(%ebx), %eax
        xorw    30(%ebx), %ax
        testl   $0x3800, %eax           // the TOP field moved: a value was pushed
        jz      3f
        fstpl   16(%ebx)

3:      leal    -12(%ebp), %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
        .size   stack_probe_call, .-stack_probe_call
        .section .note.GNU-stack,"",@progbits
