import "./app/earlyStart";
import "./styles/index.css";
import { bootstrap } from "./app/bootstrap";

bootstrap();
