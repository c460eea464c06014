import { configure } from "@testing-library/react";
import { connectDataAccess } from "./app/dataAccess";

// Screens that talk to the identity emulator or a fake service over real HTTP can take seconds to settle on a
// loaded machine; a `findBy` gives up only after this long (a bound against hangs, not a measure of speed).
configure({ asyncUtilTimeout: 15_000 });

// Every test sees the page's choice of data access follow the mode it sets, as the page does.
connectDataAccess();
