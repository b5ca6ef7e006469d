import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// waitFor and findBy* give up after 1 s by default, which a busy machine can outlast; the wait is
// only a deadline for a failure to show.
configure({ asyncUtilTimeout: 30_000 });

afterEach(() => cleanup());
