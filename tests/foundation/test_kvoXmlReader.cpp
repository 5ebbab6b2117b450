// reader tests
