// Nothing of its own: the translation unit that builds the test areas' shared precompiled header.
