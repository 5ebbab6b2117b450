// The automation server library. It carries the engine and, with the COM layer, exports the
// four DLL entry points; nothing else is visible outside it.
