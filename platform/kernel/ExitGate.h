// The process's exit and the kernel's threads that nobody joins.
#pragma once

namespace HX::kernel::ExitGate {

// A compute thread whose launcher was destroyed on it is never joined: it ends on its own once its callback has
// returned. It passes this gate first, and the process's exit closes the gate before anything of the kernel, or of
// the libraries it uses, is destroyed. A thread that finds the gate closed touches nothing more and sleeps until the
// process ends; the exit waits for a thread that passed before until it is through, as a join would. Such a thread
// is through the gate only for the kernel's own short steps: it leaves before each callback and passes again after
// it, so that the exit never waits for callers' code.

/// Makes the process's exit close the gate, before the statics made so far are destroyed. Called as such a thread
/// is let go.
void CloseAtExit();
/// Passes the gate, or sleeps for ever once it is closed.
void Pass();
/// The thread that passed is through.
void Leave();
/// Closes the gate and waits for the threads that passed; the exit handlers of the kernel call it first. Once it is
/// closed, no thread passes, so that a further call waits for nothing more than the first did.
void Close();

}  // namespace HX::kernel::ExitGate
