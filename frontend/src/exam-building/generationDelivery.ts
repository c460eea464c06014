// The metered generation lives in foundation/, where the taking screen's adaptive blocks reach it too.
export * from "../foundation/account-service/generationDelivery";
