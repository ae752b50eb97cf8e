// The one source of a precompiled-header owner: the targets that reuse the
// owner's header are built after it.
