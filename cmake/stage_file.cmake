# Stages FROM at TO as a hard link, or as a copy where the two lie on different file systems:
# the staged tree then holds no second copy of each executable. Whatever TO was is replaced, since
# the linker writes a new file rather than rewriting the old one.
file(REMOVE "${TO}")
file(CREATE_LINK "${FROM}" "${TO}" COPY_ON_ERROR)
